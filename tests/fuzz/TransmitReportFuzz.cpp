// Walks arbitrary bytes as a stream of ESP transmit reports: every whole report is converted
// and logged, a broken start is skipped byte by byte. The input is also injected as a message
// text, which must read back as a valid report carrying a prefix of that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/core/QV_TransmitReport.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckOneReport(const zyn::TQV_TransmitReport& report, zyn::TQV_ScramblerSource source,
                    std::string& out, std::string& line) {
  Require(report.Bytes().size() == 16 + 8 * report.Count() && report.Count() <= 24);
  const zyn::TQV_TransmitKind kind = report.ToBinaryReport(source, out);
  if (kind == zyn::TQV_TransmitKind::Report) Require(out.size() >= 2);
  if (kind == zyn::TQV_TransmitKind::Empty) Require(out.empty());
  line.clear();
  report.AppendLowLevelLogLine(line);
  Require(line.size() >= 42);
  static_cast<void>(report.CheckChecksum(-1));
  Require(report.NextBufferPointer(zyn::TQV_TransmitReport::kSerialPointerMask) <= 0x1FFFF);
}

void CheckInjectedMessage(std::string_view text) {
  std::string built;
  zyn::TQV_TransmitReport::BuildMessage(zyn::TQV_TransmitReport::kCodeErrorText, text, built);
  const auto report = zyn::TQV_TransmitReport::FromBytes(built);
  Require(report.has_value() && report->Bytes().size() == built.size());
  std::string out;
  Require(report->ToBinaryReport(zyn::TQV_ScramblerSource::EspFlags, out) ==
          zyn::TQV_TransmitKind::Report);
  Require(out.size() >= 2 && out.compare(0, 2, "\x7F\x21") == 0);
  Require(text.substr(0, out.size() - 2) == std::string_view(out).substr(2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto source =
      data[0] % 2 == 0 ? zyn::TQV_ScramblerSource::PointerWord : zyn::TQV_ScramblerSource::EspFlags;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckInjectedMessage(stream);
  std::string out;
  std::string line;
  while (!stream.empty()) {
    const auto report = zyn::TQV_TransmitReport::FromBytes(stream);
    if (!report) {
      stream.remove_prefix(1);
      continue;
    }
    CheckOneReport(*report, source, out, line);
    stream.remove_prefix(report->Bytes().size());
  }
  return 0;
}
