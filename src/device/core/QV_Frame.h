#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/core/QV_Result.h"

namespace zyn {

// The two forms of a binary frame: USB/CDC and TCP block content begin with the number of
// escape bytes, serial links begin directly with the length byte.
enum class TQV_FrameForm : std::uint8_t { UsbCdc, Serial };

// A report is its 16-bit code and content; the length byte (report length + 2, values 0..3
// standing for 256..259) limits it to 2..257 bytes.
inline constexpr std::size_t kQV_FrameMinReport = 2;
inline constexpr std::size_t kQV_FrameMaxReport = 257;
// Count and length bytes, every report and checksum byte escaped, terminator.
inline constexpr std::size_t kQV_FrameMaxBytes = 2 + 2 * (kQV_FrameMaxReport + 1) + 1;

inline constexpr std::uint8_t kQV_FrameEscape = 0xBC;
inline constexpr std::uint8_t kQV_FrameEndAlt = 0xBD;
inline constexpr std::uint8_t kQV_FrameIllegal = 0xBE;
inline constexpr std::uint8_t kQV_FrameEnd = 0xBF;
inline constexpr std::uint8_t kQV_FrameEscapeShift = 4;

inline constexpr std::string_view kQV_FrameUnexpectedEndText =
    "GetReport: unexpected end character received";
inline constexpr std::string_view kQV_FrameIllegalBEText = "GetReport: received illegal $BE";
inline constexpr std::string_view kQV_FrameCheckSumText = "GetReport: CheckSum error";
inline constexpr std::string_view kQV_FrameNoEndText = "GetReport: end character expected";
inline constexpr std::string_view kQV_FrameEscapeCountText = "GetReport: escape count error";
inline constexpr std::string_view kQV_FrameNeedMoreText = "need more bytes";

// Builds the frame of one binary report into `frame` (its storage is reused). A report outside
// 2..257 bytes is refused with QV_Err_BadFormat, logged to `logId`, and leaves `frame` empty.
// The escape count byte of the USB/CDC form holds the count modulo 256.
TQV_Result QV_BuildFrame(std::string_view report, TQV_FrameForm form, std::string& frame,
                         int logId = -1);

enum class TQV_FrameStatus : std::uint8_t {
  Complete,  // a whole, correct frame: `Report` holds its report
  NeedMore,  // the bytes end inside the frame: call again with more
  Broken,    // a format or checksum error; the frame's bytes up to the fault are `Used`
};

// The decoder's answer. `Used` counts the input bytes up to and including the terminator (or
// the byte at which the frame broke), so that a stream reader can drop them and go on.
struct TQV_FrameDecode {
  TQV_FrameStatus Status = TQV_FrameStatus::NeedMore;
  // QV_No_Err when complete, QV_Err_BadFormat when broken, QV_Err_BadFormatIgnore while more
  // bytes are needed.
  TQV_Result Result = QV_Err_BadFormatIgnore;
  std::string_view ErrorText = kQV_FrameNeedMoreText;
  std::size_t Used = 0;
  // The report inside the caller's buffer; empty unless complete.
  std::string_view Report;
  // 0xBF or 0xBD for a complete frame.
  std::uint8_t Terminator = 0;

  bool IsComplete() const { return Status == TQV_FrameStatus::Complete; }
  bool NeedsMore() const { return Status == TQV_FrameStatus::NeedMore; }
};

using TQV_FrameReportBuffer = std::array<char, kQV_FrameMaxReport>;

// Decodes the frame at the start of `bytes` into `report`; allocates nothing.
TQV_FrameDecode QV_DecodeFrame(std::span<const std::uint8_t> bytes, TQV_FrameForm form,
                               TQV_FrameReportBuffer& report);

inline TQV_FrameDecode QV_DecodeFrame(std::string_view bytes, TQV_FrameForm form,
                                      TQV_FrameReportBuffer& report) {
  return QV_DecodeFrame(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        form, report);
}

}  // namespace zyn
