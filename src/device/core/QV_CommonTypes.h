#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "device/core/QV_Result.h"

namespace zyn {

// Channels of one measurement report; channel n sits at array index n - 1.
inline constexpr int kMaxChannels = 24;

// Kind of a report record. Stored in one byte of the record: never renumber.
enum TQV_ReportType : std::uint8_t {
  rt_None = 0,
  rt_Error = 1,
  rt_Message = 2,
  rt_Phase = 3,
  rt_Double = 4,
  rt_Int32 = 5,
};

// "None", "Error", "Message", "Phase", "Double", "Int32"; empty for a value outside the list.
std::string_view ReportTypeName(TQV_ReportType type);

// A phase or time value kept as whole units plus a fraction, so that long runs of counts lose
// no resolution. Normalised: 0 <= Low < 1 for a non-negative total, -1 < Low <= 0 for a
// negative one.
struct Phase {
  std::int64_t High = 0;
  double Low = 0.0;

  void Clear() { *this = Phase{}; }
  bool IsCleared() const { return High == 0 && Low == 0.0; }
  // High = the value truncated towards zero, Low = the rest. A value beyond the range of High
  // (or not finite) is kept whole in Low.
  void FromDouble(double value);
  double ToDouble() const { return static_cast<double>(High) + Low; }
  // Leaves a phase unchanged whose fraction is not finite or whose whole part does not fit.
  void Normalize();
  // High in decimal, a blank, Low in the general float format.
  std::string ToString() const;
  // High as 16 hex digits, a blank, the 16 hex digits of Low's bits.
  std::string ToHexString() const;
};
static_assert(sizeof(Phase) == 16 && std::is_standard_layout_v<Phase> &&
              std::is_trivially_copyable_v<Phase>);

// Phase arithmetic. Sum, product and quotient are normalised and exact up to the last bit of the
// fraction; a result beyond the range of High is kept as one double in Low.
Phase PhaseSum(const Phase& a, const Phase& b);
// Whole parts and fractions subtracted separately; the result is not normalised.
Phase PhaseDifference(const Phase& a, const Phase& b);
Phase PhaseProduct(const Phase& value, double factor);
Phase PhaseQuotient(const Phase& value, double divisor);

inline constexpr int kPhaseFixedWidth = 26;
inline constexpr int kPhaseFixedMaxDecimals = 20;
// The fixed-width column of a phase: the value rounded to `decimals` (0..20) as a whole, the
// integer part right-aligned in 25 - decimals characters, then the separator and the decimals;
// at most 26 characters. A fraction that rounds up carries: 3 + 0.999999996 at 8 decimals is
// "4.00000000".
void AppendPhaseFixed(std::string& out, const Phase& value, int decimals,
                      char decimalSeparator = '.');
std::string PhaseToFixedString(const Phase& value, int decimals, char decimalSeparator = '.');

// Reads a phase text "integer<separator>digits" (either "." or "," accepted when `separator`
// is absent): the integer part becomes High, the digits the fraction, both with the text's sign
// ("-0,25" is -0.25). Returns the number of digits behind the separator, nothing (and `phase`
// unchanged) when the text is no phase. Blanks around the text are allowed.
std::optional<int> ParsePhaseText(std::string_view text, char separator, Phase& phase);

using TQV_ReportPhases = std::array<Phase, kMaxChannels>;
using TQV_Doubles = std::array<double, kMaxChannels>;
// Two 32-bit words per channel.
using TQV_Int32 = std::array<std::uint32_t, 2 * kMaxChannels>;
// One calibration factor per channel.
using TCalibrationData = std::array<double, kMaxChannels>;
static_assert(sizeof(TQV_ReportPhases) == 384 && sizeof(TQV_Doubles) == 192 &&
              sizeof(TQV_Int32) == 192 && sizeof(TCalibrationData) == 192);

inline constexpr std::size_t kReportContentSize = 496;
inline constexpr std::size_t kReportRecordSize = 520;

// The report record as it is copied between layers. Every byte is defined: the fill bytes stay
// zero, so that copies of the 520 bytes compare and store reproducibly.
struct TQV_ReportStructBase {
  TQV_ReportType ReportType = rt_None;
  std::array<std::uint8_t, 7> Fill1{};
  std::int64_t DeviceMs = 0;
  TQV_Result ErrorCode = QV_No_Err;
  std::uint8_t Fill2 = 0;
  std::uint16_t Header = 0;
  std::int32_t Len = 0;
  std::array<std::uint8_t, kReportContentSize> Content{};

  // The whole record as one byte array.
  std::span<std::uint8_t, kReportRecordSize> Buffer() {
    return std::span<std::uint8_t, kReportRecordSize>(reinterpret_cast<std::uint8_t*>(this),
                                                      kReportRecordSize);
  }
  std::span<const std::uint8_t, kReportRecordSize> Buffer() const {
    return std::span<const std::uint8_t, kReportRecordSize>(
        reinterpret_cast<const std::uint8_t*>(this), kReportRecordSize);
  }
};
static_assert(std::is_standard_layout_v<TQV_ReportStructBase> &&
              std::is_trivially_copyable_v<TQV_ReportStructBase>);
static_assert(sizeof(TQV_ReportStructBase) == kReportRecordSize);
static_assert(offsetof(TQV_ReportStructBase, ReportType) == 0);
static_assert(offsetof(TQV_ReportStructBase, Fill1) == 1);
static_assert(offsetof(TQV_ReportStructBase, DeviceMs) == 8);
static_assert(offsetof(TQV_ReportStructBase, ErrorCode) == 16);
static_assert(offsetof(TQV_ReportStructBase, Fill2) == 17);
static_assert(offsetof(TQV_ReportStructBase, Header) == 18);
static_assert(offsetof(TQV_ReportStructBase, Len) == 20);
static_assert(offsetof(TQV_ReportStructBase, Content) == 24);

// The record handed upward, with its debug text cached. Every setter drops the cached text. Not
// shared between threads: a record crosses threads as a copy.
class TQV_ReportStruct {
 public:
  inline static constexpr std::uint16_t kCodeSeconds = 0x7015;
  inline static constexpr std::uint16_t kCodeTenths = 0x7016;

  const TQV_ReportStructBase& Intern() const { return FIntern; }
  // Write access to the raw record (a transport filling the 520 bytes); drops the cached text.
  TQV_ReportStructBase& EditIntern();

  // All 520 bytes zero: an rt_None record.
  void Clear();

  TQV_ReportType GetReportType() const { return FIntern.ReportType; }
  // The report code of a message or measurement record; -1 for rt_None, rt_Error and unknown
  // kinds.
  int GetHeader() const;
  std::int64_t GetDeviceMs() const { return FIntern.DeviceMs; }
  void SetDeviceMs(std::int64_t ms);

  // The valid content bytes. `Len` counts as clamped to 0..496 everywhere.
  std::string GetContent() const;
  std::string_view GetContentView() const;
  // Big-endian first two / four content bytes; 0xFFFF / 0xFFFFFFFF when the content is shorter.
  std::uint16_t GetContentWord() const;
  std::uint32_t GetContentCardinal() const;
  // Seconds (0x7015) or tenths of a second (0x7016); -1 for other records and short content.
  std::int64_t GetTimeStamp() const;
  // The message 0x7016 carrying `tenths` big-endian.
  void SetTimestamp(std::uint32_t tenths);

  // Up to 496 bytes; a longer content gives the error QV_Err_BadFormat "Message too long (n)".
  void SetMessage(std::uint16_t header, std::string_view content);
  void SetMessage(std::uint16_t header, std::size_t len, const void* data);

  // A text longer than 496 bytes becomes "Error text too long (n)" with QV_Err_BadFormat.
  // `Header` keeps its value.
  void SetError(TQV_Result code, std::string_view text);
  TQV_Result GetErrorCode() const;
  std::string GetErrorText() const;

  // Whole doubles, at most 496 bytes; anything else gives QV_Err_BadFormat "Invalid data len n".
  void SetDoubles(std::uint16_t header, std::string_view bytes);
  // 0..24 channels; anything else gives QV_Err_BadFormat "Invalid data len " + the byte count.
  void SetDoubles(std::uint16_t header, int channels, const TQV_Doubles& values);
  void SetPhases(std::uint16_t header, int channels, const TQV_ReportPhases& values);
  void SetInt32(std::uint16_t header, int channels, const TQV_Int32& values);

  // The array zero-filled, then the content bytes copied to its start (never more than fit).
  TQV_Doubles GetDoubles() const;
  TQV_Int32 GetInts32() const;
  TQV_ReportPhases GetPhases() const;
  // Len / element size (16 phase, 8 double, 4 Int32) when Len is a whole multiple, else 0.
  int GetChannelCount() const;

  // For rt_Double every value as "%14.3f;"; empty for other kinds.
  std::string ToDoubleString(char decimalSeparator = '.') const;
  void AppendDoubleString(std::string& out, char decimalSeparator = '.') const;

  // The diagnostic text of the record, built on first use and kept until the next change.
  const std::string& ToDbgString() const;

 private:
  std::size_t ContentLength() const;
  void SetValues(TQV_ReportType type, std::uint16_t header, std::int64_t len, const void* data);
  void SetInvalidLength(std::int64_t len);
  void BuildDbgString() const;

  TQV_ReportStructBase FIntern;
  mutable std::string FDbgString;
};

// Raw report of the FPGA board: Len (content length + 2), code, content.
struct TQV_FpgaReport {
  std::uint16_t Len = 0;
  std::uint16_t Header = 0;
  std::string Content;

  void Clear();
  // Len and Header big-endian from bytes 0..3, then up to Len - 2 content bytes, reading only
  // the bytes present. Empty input clears.
  void FromAnsi(std::string_view bytes);
  // Bit 15 of the code flags data lost before this report.
  void SetLostBit() { Header |= 0x8000; }
  // Len recomputed, then Len, Header and content. Empty for a record with Len 0. A content
  // beyond what Len can count is cut to 65533 bytes.
  std::string ToAnsi();
  std::vector<std::uint8_t> ToBytes();
  // The binary report: Header big-endian, then the content.
  std::string ToReportAnsi() const;
  // Len in decimal, Header as 4 hex digits, the content as hex dump.
  std::string ToDbgStr() const;

 private:
  void RecomputeLen();
};

struct TDebugSettings {
  bool OwnLogFile = false;
  bool DebugLog = false;
  bool LowLevelLog = false;
  bool ReportLog = false;

  // "1"/"0" for each flag in the order above.
  std::string ToString() const;
  // Reads the first four characters ('1' is true); a shorter text changes nothing.
  void FromString(std::string_view text);
  void SetAll(bool on);
  void Clear() { SetAll(false); }
};

// Exception class of the device layer; caught and turned into a result within each step.
class EQV_Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Application data from a TCP client: writes the response for `command` and returns whether the
// application handled it.
using TQV_OnAppData = std::function<bool(std::string_view command, std::string& response)>;

}  // namespace zyn
