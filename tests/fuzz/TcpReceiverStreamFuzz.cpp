// Feeds arbitrary bytes through a socket to what the TCP receiver reads from its data
// connection: lines (cut at LF, without CR, overlong ones skipped) that then pass the conversion
// of hexadecimal reports, or archive frames read in pieces. Lines come out exactly as the input
// splits; frames never take more bytes than were sent.
//
// Input: a control byte (bit 0: frames instead of lines, bits 7..1: the longest line / 2), then
// the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzDevice.h"
#include "platform/TcpSocket.h"
#include "source/QV_StoreRecord.h"
#include "source/QV_TcpReceiver.h"

namespace {

using namespace zyn;
using zyn::test::Require;

constexpr std::size_t kPiece = 10240;

// The lines the input holds: complete ones as Ok or TooLong, a cut-off last one as nothing.
struct TExpectedLine {
  bool TooLong;
  std::string Line;
};

std::vector<TExpectedLine> SplitLines(std::string_view stream, std::size_t maxLength) {
  std::vector<TExpectedLine> lines;
  for (std::size_t end; (end = stream.find('\n')) != std::string_view::npos;) {
    const std::string_view raw = stream.substr(0, end);
    std::string line;
    for (const char c : raw) {
      if (c != '\r') line.push_back(c);
    }
    lines.push_back({raw.size() > maxLength, raw.size() > maxLength ? std::string() : line});
    stream.remove_prefix(end + 1);
  }
  if (stream.size() > maxLength) lines.push_back({true, {}});
  return lines;
}

void ReadLines(TcpSocket& socket, std::string_view stream, std::size_t maxLength) {
  const std::vector<TExpectedLine> expected = SplitLines(stream, maxLength);
  TQV_ConversionState conversion;
  std::string line;
  std::string text;
  std::size_t index = 0;
  while (true) {
    const TSocketResult result = socket.ReadLine(line, maxLength, 1000);
    if (result.Status == TSocketStatus::Closed) break;
    Require(index < expected.size());
    const TExpectedLine& next = expected[index++];
    if (result.Status == TSocketStatus::TooLong) {
      Require(next.TooLong);
      continue;
    }
    Require(result.Ok() && !next.TooLong && line == next.Line);
    ReportLineText(conversion, line, -1, nullptr, text);
    Require(IsHexReportLine(line) || text == line);
  }
  Require(index == expected.size());
}

void ReadFrames(TcpSocket& socket, std::size_t size) {
  std::array<std::uint8_t, kStoreRecordHeadBytes> bytes{};
  std::vector<std::uint8_t> piece(kPiece);
  std::size_t taken = 0;
  while (socket.ReadExact(bytes, 1000).Ok()) {
    taken += bytes.size();
    const TStoreRecordHead head = ReadStoreRecordHead(bytes);
    for (std::size_t left = head.Length; left > 0;) {
      const std::size_t want = left < kPiece ? left : kPiece;
      if (!socket.ReadExact(std::span(piece).first(want), 1000).Ok()) break;
      taken += want;
      left -= want;
    }
  }
  Require(taken <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 65536) return 0;
  const bool frames = (data[0] & 1) != 0;
  const std::size_t maxLength = data[0] >> 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  int pair[2];
  Require(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
  const int bufferSize = 1 << 18;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
  Require(write(pair[0], stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()));
  close(pair[0]);
  TcpSocket socket(pair[1]);
  if (frames) {
    ReadFrames(socket, stream.size());
  } else {
    ReadLines(socket, stream, maxLength);
  }
  return 0;
}
