/*
 * Packs a binary report into a frame and takes a frame apart again. A frame is an optional
 * escape-count byte (USB/CDC form), a length byte, the report and its checksum with every byte
 * from 0xBC to 0xBF escaped, and an end byte. QV_BuildFrame writes a frame into a reused string.
 * QV_DecodeFrame reads the frame at the start of a byte run and answers NeedMore until the bytes
 * hold all of it. A stream reader therefore calls it again after each read, and drops Used bytes
 * after a complete or broken answer.
 */
#include "device/core/QV_Frame.h"

#include "base/LogUnit.h"

namespace zyn {

namespace {

// The range 0xBC..0xBF holds the escape byte, both end characters and the illegal 0xBE, so any of
// them inside a frame is sent escaped.
constexpr bool NeedsEscape(std::uint8_t byte) {
  return byte >= kQV_FrameEscape && byte <= kQV_FrameEnd;
}

constexpr bool IsEndCharacter(std::uint8_t byte) {
  return byte == kQV_FrameEnd || byte == kQV_FrameEndAlt;
}

// An escaped byte goes out as 0xBC followed by the byte plus 4. For example, 0xBF goes out as 0xBC
// 0xC3, and 0xC3 lies outside the special range. The count feeds the first byte of the USB/CDC
// form.
void PutEscaped(std::string& frame, std::uint8_t byte, unsigned& escapes) {
  if (NeedsEscape(byte)) {
    frame.push_back(static_cast<char>(kQV_FrameEscape));
    byte = static_cast<std::uint8_t>(byte + kQV_FrameEscapeShift);
    ++escapes;
  }
  frame.push_back(static_cast<char>(byte));
}

void LogRefusedReport(int logId, std::size_t length) {
  if (!LoggerActive(logId)) return;
  LoggerError(logId, "BuildFrame: report of " + std::to_string(length) +
                         " bytes refused, a frame carries 2..257 bytes");
}

TQV_FrameDecode Broken(std::size_t used, std::string_view text) {
  TQV_FrameDecode answer;
  answer.Status = TQV_FrameStatus::Broken;
  answer.Result = QV_Err_BadFormat;
  answer.ErrorText = text;
  answer.Used = used;
  return answer;
}

// A length byte of 0..3 stands for 256..259.
constexpr std::size_t FrameLength(std::uint8_t lengthByte) {
  // Examples: 3 gives 259, which is a 257-byte report; 4 stays 4, which is a 2-byte report.
  return lengthByte < 4 ? lengthByte + 256u : lengthByte;
}

}  // namespace

TQV_Result QV_BuildFrame(std::string_view report, TQV_FrameForm form, std::string& frame,
                         int logId) {
  frame.clear();
  if (report.size() < kQV_FrameMinReport || report.size() > kQV_FrameMaxReport) {
    LogRefusedReport(logId, report.size());
    return QV_Err_BadFormat;
  }
  // A 257-byte report gives 259, which the 8-bit cast stores as 3; FrameLength maps it back.
  const auto lengthByte = static_cast<std::uint8_t>(report.size() + 2);
  std::uint8_t sum = lengthByte;
  for (const char byte : report)
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(byte));
  // The checksum makes the length byte, the report bytes and the checksum add up to 0 modulo 256.
  // When the sum is already 0, the cast turns 0x100 into 0.
  const auto checksum = static_cast<std::uint8_t>(0x100 - sum);

  frame.reserve(kQV_FrameMaxBytes);
  // Placeholder for the escape count, overwritten once every byte, the checksum included, has been
  // escaped.
  if (form == TQV_FrameForm::UsbCdc) frame.push_back('\0');
  frame.push_back(static_cast<char>(lengthByte));
  unsigned escapes = 0;
  for (const char byte : report) PutEscaped(frame, static_cast<std::uint8_t>(byte), escapes);
  PutEscaped(frame, checksum, escapes);
  frame.push_back(static_cast<char>(kQV_FrameEnd));
  if (form == TQV_FrameForm::UsbCdc) frame[0] = static_cast<char>(escapes & 0xFF);
  return QV_No_Err;
}

TQV_FrameDecode QV_DecodeFrame(std::span<const std::uint8_t> bytes, TQV_FrameForm form,
                               TQV_FrameReportBuffer& report) {
  const TQV_FrameDecode needMore;
  std::size_t pos = 0;
  unsigned countByte = 0;
  if (form == TQV_FrameForm::UsbCdc) {
    if (bytes.empty()) return needMore;
    countByte = bytes[pos++];
  }
  if (pos >= bytes.size()) return needMore;
  const std::uint8_t lengthByte = bytes[pos++];
  // reportLength is always 2..257, so it fits the report buffer and report[0] is always written
  // before it is tested.
  const std::size_t reportLength = FrameLength(lengthByte) - 2;

  std::uint8_t sum = lengthByte;
  unsigned escapes = 0;
  // The report bytes and the checksum byte.
  for (std::size_t index = 0; index <= reportLength; ++index) {
    if (pos >= bytes.size()) return needMore;
    std::uint8_t byte = bytes[pos++];
    const bool escaped = byte == kQV_FrameEscape;
    if (escaped) {
      if (pos >= bytes.size()) return needMore;
      ++escapes;
      byte = bytes[pos++];
    }
    // End characters and 0xBE are checked before the shift is undone, so only a raw one breaks the
    // frame; an escaped byte arrives shifted out of that range.
    if (IsEndCharacter(byte)) return Broken(pos, kQV_FrameUnexpectedEndText);
    if (byte == kQV_FrameIllegal) return Broken(pos, kQV_FrameIllegalBEText);
    if (escaped) byte = static_cast<std::uint8_t>(byte - kQV_FrameEscapeShift);
    sum = static_cast<std::uint8_t>(sum + byte);
    // The last pass reads the checksum byte, which is summed but not stored.
    if (index < reportLength) report[index] = static_cast<char>(byte);
  }

  if (pos >= bytes.size()) return needMore;
  const std::uint8_t terminator = bytes[pos++];
  if (!IsEndCharacter(terminator)) return Broken(pos, kQV_FrameNoEndText);
  // The escape count is compared modulo 256, as QV_BuildFrame writes it.
  if (form == TQV_FrameForm::UsbCdc && (escapes & 0xFF) != countByte) {
    return Broken(pos, kQV_FrameEscapeCountText);
  }
  // Bit 15 of a code (the lost flag) may be set after the device summed the frame.
  const bool firstHasBit7 = (static_cast<std::uint8_t>(report[0]) & 0x80) != 0;
  // With bit 7 of the first byte set, only the low 7 bits of the sum must be 0. For example, a sum
  // of 0x80 passes then and fails otherwise.
  if ((firstHasBit7 ? (sum & 0x7F) : sum) != 0) return Broken(pos, kQV_FrameCheckSumText);

  TQV_FrameDecode answer;
  answer.Status = TQV_FrameStatus::Complete;
  answer.Result = QV_No_Err;
  answer.ErrorText = {};
  answer.Used = pos;
  answer.Report = std::string_view(report.data(), reportLength);
  answer.Terminator = terminator;
  return answer;
}

}  // namespace zyn
