// Reassembles ESP transmit reports from arbitrary bytes, read in arbitrary pieces, by the rules of
// either link: every step makes progress, every report is whole and valid (on a serial link with
// a right checksum), and the kept bytes never outgrow one report and one read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "device/core/QV_EspStream.h"

namespace {

using zyn::TQV_EspStep;
using zyn::TQV_EspStepKind;
using zyn::TQV_TransmitReport;

void Require(bool condition) {
  if (!condition) std::abort();
}

void Drain(zyn::TQV_EspStream& stream) {
  for (std::size_t kept = stream.Kept().size();; kept = stream.Kept().size()) {
    const TQV_EspStep step = stream.Next();
    if (step.Kind == TQV_EspStepKind::NeedMore) {
      Require(step.Missing > 0);
      return;
    }
    Require(!step.Bytes.empty() && stream.Kept().size() + step.Bytes.size() == kept);
    if (step.Kind == TQV_EspStepKind::Report) {
      const auto report = TQV_TransmitReport::FromBytes(step.Bytes);
      Require(report && report->Bytes().size() == step.Bytes.size());
      if (stream.Link() == zyn::TQV_EspLink::Serial) Require(report->ByteSum() == 0);
    }
  }
}

}  // namespace

// Byte 0: bit 0 the link, bit 1 first reception, bit 2 reconnected; byte 1: the piece size.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  zyn::TQV_EspStream stream((data[0] & 1) != 0 ? zyn::TQV_EspLink::Serial : zyn::TQV_EspLink::Usb);
  stream.SetFirstReceive((data[0] & 2) != 0);
  stream.SetReconnected((data[0] & 4) != 0);
  const std::size_t piece = data[1] == 0 ? 1 : data[1];
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  while (!bytes.empty()) {
    stream.Append(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
    Drain(stream);
    Require(stream.Kept().size() < TQV_TransmitReport::kMaxBytes + piece);
  }
  return 0;
}
