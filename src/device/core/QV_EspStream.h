#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_TransmitReport.h"

// The transmit reports of an ESP peer, cut out of the bytes a transport reads, and what each
// report means to the user it belongs to. Nothing here reads or writes a port.

namespace zyn {

class TQV_BaseDevice;

// Whose rules the reassembly follows.
enum class TQV_EspLink : std::uint8_t {
  // A serial link reads exactly the bytes still missing; the checksum decides.
  Serial,
  // A USB link reads up to 1024 bytes at a time; a magic inside a report cuts it.
  Usb,
  // A network module's data connection: a missing magic is searched, a report is taken as it
  // comes (TCP already checks the bytes).
  Network,
};

enum class TQV_EspStepKind : std::uint8_t {
  NeedMore,  // the kept bytes end inside a header or a report
  Skipped,   // bytes were dropped
  Report,    // a whole report
};

// Why bytes were dropped.
enum class TQV_EspSkip : std::uint8_t {
  None,
  MagicMissing,    // the kept bytes do not begin with the magic
  InvalidCount,    // a header with more than 24 values
  SecondMagic,     // (USB) the magic again at byte 8: a report cut after 8 bytes
  MagicInValues,   // (USB) a value begins with the magic
  ChecksumFailed,  // (serial) the byte sum of the report is wrong
};

struct TQV_EspStep {
  TQV_EspStepKind Kind = TQV_EspStepKind::NeedMore;
  TQV_EspSkip Reason = TQV_EspSkip::None;
  // NeedMore: bytes still missing for the header or the report.
  std::size_t Missing = 0;
  // Skipped: the dropped bytes; Report: the report. Valid until the next Append or Clear.
  std::string_view Bytes;
  // Skipped: the kept bytes now begin with a magic.
  bool MagicFound = false;
  // Skipped: a fault of the running stream: a format error (system error 11) on USB, the start
  // of a resumption on a serial link. Skips before the first report, and on USB while a lost
  // connection is resumed, are none.
  bool FormatError = false;
  // MagicInValues: the value (1..24) that begins with the magic.
  std::size_t ValueIndex = 0;
};

// Reassembles transmit reports from the bytes of one link. Leading bytes before the first magic
// are skipped silently; later skips resynchronise on the next magic. A magic cut at the end of
// the kept bytes is kept for the next read, so that a skip never eats the start of a report.
class TQV_EspStream {
 public:
  explicit TQV_EspStream(TQV_EspLink link);

  TQV_EspLink Link() const { return FLink; }
  void Append(std::string_view bytes);
  // The next step over the kept bytes; a Report leaves them.
  TQV_EspStep Next();
  void Clear();
  std::string_view Kept() const { return std::string_view(FData).substr(FStart); }
  // Bytes missing for the header, or for the whole report once the header is there.
  std::size_t Missing() const;

  // No report has been accepted yet: skips are silent. Cleared by the first whole report.
  bool FirstReceive() const { return FFirstReceive; }
  void SetFirstReceive(bool value) { FFirstReceive = value; }
  // (USB) a lost connection is being resumed: skips are silent.
  bool Reconnected() const { return FReconnected; }
  void SetReconnected(bool value) { FReconnected = value; }

 private:
  TQV_EspStep Skip(TQV_EspSkip reason, std::size_t searchFrom, bool formatError);
  TQV_EspStep SkipBytes(TQV_EspSkip reason, std::size_t count, bool formatError);
  bool SilentSkip() const;
  TQV_EspStep WholeReport(std::size_t length);

  const TQV_EspLink FLink;
  std::string FData;
  std::size_t FStart = 0;
  bool FFirstReceive = true;
  bool FReconnected = false;
};

// Where a report goes.
enum class TQV_EspRoute : std::uint8_t {
  Tools,          // its payload into the tools buffer
  HardFeatures,   // a tools answer that carries the hardware features
  Debug,          // a debug record: only logged
  BufferCleared,  // the peer cleared its buffer: the user's receive buffer is cleared
  Forward,        // the whole report into the receive buffer
};

// What the route of a report depends on besides the report.
struct TQV_EspRouteFacts {
  // The answer to the hardware-feature request is awaited.
  bool HardFeatureRequested = false;
  // The firmware number of the user.
  int Firmware = 0;
  // The user forwards hardware-feature answers as reports.
  bool ForwardsHardFeatures = false;
};

TQV_EspRoute QV_EspRoute(const TQV_TransmitReport& report, const TQV_EspRouteFacts& facts);
// The payload of a tools report: 'q' its length-prefixed bytes, other types the value bytes.
std::string_view QV_EspToolsPayload(const TQV_TransmitReport& report);
// The first 4 payload bytes, little-endian.
std::uint32_t QV_EspHardFeatureWord(std::string_view payload);

// The user id a report belongs to: bits 23..20 + 1; 255 for the "too many users" status.
std::uint8_t QV_EspUserId(const TQV_TransmitReport& report);
bool QV_IsEspMeasurement(const TQV_TransmitReport& report);
// Status 255: the peer cleared its buffer.
bool QV_IsEspBufferCleared(const TQV_TransmitReport& report);
// Status 254: the peer serves no more users.
bool QV_IsEspTooManyUsers(const TQV_TransmitReport& report);
// A status below 240: the high byte of a changed data header.
bool QV_IsEspHeaderChange(const TQV_TransmitReport& report);
bool QV_IsEspNvsAnswer(const TQV_TransmitReport& report);
// The NVS answer 'i' 5 that carries the hardware features.
bool QV_IsEspHardFeatureAnswer(const TQV_TransmitReport& report);
// The NVS answer 'b' 1..4: one WBR block.
bool QV_IsEspWbrBlock(const TQV_TransmitReport& report);
// The message with this code.
bool QV_IsEspMessage(const TQV_TransmitReport& report, std::uint16_t code);
// The data header of a measurement as the extractor forms it (type, scrambler and filter bits).
std::uint16_t QV_EspDataHeader(const TQV_TransmitReport& report, TQV_ScramblerSource source);

// Ends the answer `user` awaits when `report` shows it: a measurement (which also sets the
// channel count of `countOwner` and the data header of `user`), a changed header or an NVS
// answer. The log lines start with `logTag`.
void QV_TrackEspAnswer(TQV_BaseDevice& user, TQV_BaseDevice& countOwner,
                       const TQV_TransmitReport& report, std::string_view logTag);

}  // namespace zyn
