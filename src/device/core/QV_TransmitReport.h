#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zyn {

// What a transmit report turns into.
enum class TQV_TransmitKind : std::uint8_t {
  Report,     // a binary report: code big-endian + content
  ToolsData,  // data for the tools buffer, not for the report stream
  LogOnly,    // a debug text for the log
  Empty,      // an empty record: nothing
};

// Where the scrambler of a measurement comes from: bits 19..18 of the last header word, or
// (ESP peers) `Flags` bits 1..0, with `Flags` bits 3..2 as the filter bits of the data header.
enum class TQV_ScramblerSource : std::uint8_t { PointerWord, EspFlags };

// A view over one ESP transmit report: a 16-byte header and 0..24 values of 8 bytes. The header
// words are little-endian. The view does not own the bytes.
class TQV_TransmitReport {
 public:
  static constexpr std::size_t kHeaderBytes = 16;
  static constexpr std::size_t kValueBytes = 8;
  static constexpr std::size_t kMaxValues = 24;
  static constexpr std::size_t kMaxBytes = kHeaderBytes + kMaxValues * kValueBytes;
  static constexpr std::string_view kMagic = "QDM2";
  static constexpr std::uint32_t kSerialPointerMask = 0x1FFFF;
  static constexpr std::uint32_t kUsbPointerMask = 0x7FFFF;
  // The longest text a built message carries: its length byte and text fill at most 24 values.
  static constexpr std::size_t kMaxMessageText = kMaxValues * kValueBytes - 1;
  static constexpr std::string_view kLowLevelLogTitle =
      "Magic    t  c  FPGA  Flags   Chk U S Ptr   Values";

  static constexpr std::uint8_t kTypeMessage = 'p';
  static constexpr std::uint8_t kTypeToolsData = 'q';
  static constexpr std::uint8_t kTypeTimestamp = 'r';
  static constexpr std::uint8_t kTypeStatus = 's';
  static constexpr std::uint8_t kTypeRawWords = 't';
  static constexpr std::uint8_t kTypeToolsRaw = 'v';
  static constexpr std::uint8_t kTypeGtvData = 'w';
  static constexpr std::uint8_t kTypeNvsAnswer = 'x';
  static constexpr std::uint8_t kTypeStatusDump = '}';
  static constexpr std::uint8_t kTypeDebug = '~';
  static constexpr std::uint8_t kTypeEmpty = 0xFF;

  static constexpr std::uint16_t kCodeConnectedUsers = 0x7030;
  static constexpr std::uint16_t kCodeErrorText = 0x7F21;

  // At least 16 bytes, the magic, and at most 24 values.
  static bool IsValidStart(std::string_view bytes);
  // 16 + 8 * values of a valid start; 0 otherwise.
  static std::size_t WholeLength(std::string_view bytes);
  // The report at the start of `bytes`; nothing unless it is a valid start and whole.
  static std::optional<TQV_TransmitReport> FromBytes(std::string_view bytes);

  // Builds a message in transmit form (type 'p') into `out`, as injected into an ESP stream;
  // a longer text is cut to kMaxMessageText bytes, at a UTF-8 character boundary.
  static void BuildMessage(std::uint16_t code, std::string_view text, std::string& out);

  std::string_view Bytes() const { return FBytes; }
  std::uint8_t Type() const { return Byte(4); }
  std::size_t Count() const { return Byte(5); }
  // FPGA time, message code, status or NVS letter (low byte) and index (high byte).
  std::uint16_t FpgaField() const;
  std::uint32_t Flags() const { return LittleEndianWord(8); }
  std::uint8_t Checksum() const { return Byte(15); }
  std::uint8_t UserIndex() const { return (LastWord() >> 20) & 0xF; }
  std::uint8_t Scrambler() const { return (LastWord() >> 18) & 0x3; }
  // In 32-bit words.
  std::uint32_t BufferPointer() const { return LastWord() & 0x3FFFF; }
  std::string_view Values() const { return FBytes.substr(kHeaderBytes); }

  // The byte sum of the whole report; 0 for a correct report.
  std::uint8_t ByteSum() const;
  // Logs "CheckSum: XX Sum: YY" to `logId` on a mismatch.
  bool CheckChecksum(int logId) const;
  // The pointer the next report should carry; `mask` is kSerialPointerMask or kUsbPointerMask.
  std::uint32_t NextBufferPointer(std::uint32_t mask) const {
    return (BufferPointer() + 2 * static_cast<std::uint32_t>(Count()) + 4) & mask;
  }

  // Fills `out` (storage reused) with what this report becomes.
  TQV_TransmitKind ToBinaryReport(TQV_ScramblerSource source, std::string& out) const;

  // The low-level log line, columns as kLowLevelLogTitle; build it only for an active log.
  void AppendLowLevelLogLine(std::string& line) const;

 private:
  explicit TQV_TransmitReport(std::string_view bytes) : FBytes(bytes) {}
  std::uint8_t Byte(std::size_t at) const { return static_cast<std::uint8_t>(FBytes[at]); }
  std::uint32_t LittleEndianWord(std::size_t at) const;
  std::uint32_t LastWord() const { return LittleEndianWord(12); }

  std::string_view FBytes;
};

}  // namespace zyn
