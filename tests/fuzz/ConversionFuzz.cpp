// Runs arbitrary reports through the measurement conversion, as one source would see them in
// a row (the channel state carries over): header check, packed pieces, text line, record,
// record line and binary output; in text mode the reports are text lines instead.
// Input: one option byte, then reports as a length byte followed by that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_ProcessReport.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// Report lines travel line by line (saved files, TCP stream, message window).
void RequireOneLine(const std::string& line) {
  Require(line.find_first_of("\r\n") == std::string::npos);
}

class QuietDevice final : public zyn::TQV_BaseDevice {
 public:
  QuietDevice() : TQV_BaseDevice(-1, 0) {}
  void CheckDeviceClosed() override {}
  bool ClosePort() override { return true; }
  bool OpenPort(std::string&) override { return true; }
  bool DeviceWrite(std::string_view) override { return true; }
};

// Option bits: 0 ESP values, 1 decimal comma, 2 raw data shown, 3..4 GTV form, 5 GTV seen,
// 6 text lines instead of binary reports.
zyn::TQV_ConversionState StateFor(std::uint8_t options) {
  zyn::TQV_ConversionState state;
  state.DecimalSeparator = (options & 0x02) != 0 ? ',' : '.';
  state.OptRawData = (options & 0x04) != 0;
  state.GTV = ((options >> 3) & 3) % 3;
  state.FGTVReceived = (options & 0x20) != 0;
  return state;
}

// A measurement line is the code and one 27-character field per whole value.
void CheckMeasurementLine(const zyn::TQV_ConversionState& state, std::string_view content,
                          std::size_t valueSize, const std::string& line) {
  const auto code = static_cast<std::uint16_t>(state.FHeader);
  if (!zyn::IsMeasurementCode(code) || ((code >> 12) & 7) == 6) return;
  const std::size_t channels = std::min<std::size_t>(content.size() / valueSize, 24);
  Require(line.size() == 4 + 27 * channels);
}

void ConvertBinary(zyn::TQV_ConversionState& state, std::string_view report, bool esp,
                   QuietDevice& device) {
  const std::size_t valueSize = esp ? 8 : 7;
  zyn::TQV_ReportHead head = zyn::CheckHeader(state, report, esp, -1);
  if (!head.Valid) return;
  zyn::TQV_ConversionState recordState = state;
  std::string line;
  std::string_view piece = head.Content;
  do {
    Require(piece.size() <= report.size());
    line.clear();
    if (esp) {
      zyn::ProcessESPBinData(state, piece, line, -1, &device);
    } else {
      zyn::ProcessBinData(state, piece, line, -1, &device);
    }
    CheckMeasurementLine(state, piece, valueSize, line);
    RequireOneLine(line);
  } while (zyn::TakePackedPiece(state, piece));

  piece = zyn::CheckHeader(recordState, report, esp, -1).Content;
  do {
    zyn::TQV_ReportStruct record;
    const auto code = static_cast<std::uint16_t>(recordState.FHeader);
    if (esp && zyn::IsMeasurementCode(code)) {
      record.SetDoubles(code, piece.substr(0, piece.size() - piece.size() % 8));
      zyn::ProcessESPreport(recordState, record, -1);
    } else {
      zyn::ConvertBinReport(recordState, piece, record, -1, &device);
    }
    line.clear();
    zyn::AppendReportText(recordState, record, line);
    RequireOneLine(line);
  } while (zyn::TakePackedPiece(recordState, piece));

  std::string out;
  if (zyn::ProcessBinReportBinOutput(recordState, report, esp, out, -1)) {
    Require(out.size() >= 2 && out.size() <= report.size());
    while (zyn::ProcessPackedReportBinOutput(recordState, out)) Require(out.size() >= 2);
  }
}

void ConvertText(zyn::TQV_ConversionState& state, std::string_view text) {
  const zyn::TQV_ReportHead head = zyn::ProcessTxtReport(state, text, -1);
  if (!head.Valid) return;
  zyn::TQV_ReportStruct record;
  if (state.FdasSindMessdaten) {
    zyn::ConvertAsciiQDMMeasurmentReport(state, head.Content, record, -1);
    Require(record.GetChannelCount() <= 24);
  } else if (head.Code == 0x7900) {
    zyn::ConvertAsciiGTVMeasurmentReport(state, head.Content, record);
  } else {
    zyn::ConvertAsciiMessageReport(state, head.Content, record, -1);
  }
  std::string line;
  zyn::AppendReportText(state, record, line);
  RequireOneLine(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static QuietDevice device;
  const std::uint8_t options = data[0];
  zyn::TQV_ConversionState state = StateFor(options);
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::uint8_t>(rest[0]), rest.size() - 1);
    const std::string_view report = rest.substr(1, length);
    rest.remove_prefix(1 + length);
    if ((options & 0x40) != 0) {
      ConvertText(state, report);
    } else {
      ConvertBinary(state, report, (options & 0x01) != 0, device);
    }
  }
  return 0;
}
