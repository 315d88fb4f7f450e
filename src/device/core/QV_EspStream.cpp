/*
 * Cuts a byte stream from an ESP link into whole transmit reports, classifies those reports and
 * matches measurements and status reports against the answer a device is waiting for.
 * TQV_EspStream keeps the received bytes in one buffer and a read offset into it. Next() either
 * asks for more bytes, skips bytes up to the next magic, or hands out one whole report. The free
 * QV_Esp functions then read a report's type and fields to choose its route. QV_TrackEspAnswer
 * updates the user's report header and ends the awaited command response once the report answers
 * it.
 */
#include "device/core/QV_EspStream.h"

#include <algorithm>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_BaseDevice.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

constexpr std::size_t kMagicBytes = Report::kMagic.size();
// Where a second magic shows a report that was cut after its first 8 bytes.
constexpr std::size_t kSecondMagicAt = 8;
// Status values from here up mark special events; lower values announce a header change.
constexpr std::uint16_t kLowestSpecialStatus = 240;
constexpr std::uint16_t kStatusTooManyUsers = 254;
constexpr std::uint16_t kStatusBufferCleared = 255;
constexpr char kNvsLetterBlock = 'b';
constexpr char kNvsLetterFeatures = 'i';
constexpr std::uint8_t kNvsFeaturesIndex = 5;
// Older firmware answers the hardware-feature request with plain tools data.
constexpr int kLastToolsHardFeatureFirmware = 108;

// The length of the longest tail of `bytes` that is a proper beginning of the magic.
std::size_t MagicPrefixAtEnd(std::string_view bytes) {
  // Lengths shorter than the magic are tried from longest to shortest. When the buffer ends with
  // the magic's first two bytes and no longer matching tail, 2 is returned. Those bytes are kept
  // so the magic can complete after the next Append.
  for (std::size_t length = std::min(bytes.size(), kMagicBytes - 1); length > 0; --length) {
    if (Report::kMagic.starts_with(bytes.substr(bytes.size() - length))) return length;
  }
  return 0;
}

bool StartsWithMagic(std::string_view bytes) {
  return bytes.starts_with(Report::kMagic);
}

char NvsLetter(const Report& report) {
  // For NVS answers the FPGA field carries the letter in its low byte and the index in its high
  // byte.
  return static_cast<char>(report.FpgaField() & 0xFF);
}

std::uint8_t NvsIndex(const Report& report) {
  return static_cast<std::uint8_t>(report.FpgaField() >> 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reassembly

TQV_EspStream::TQV_EspStream(TQV_EspLink link) : FLink(link) {
  // Room for two of the longest reports, so that a partial report plus the next chunk rarely
  // forces the buffer to grow.
  FData.reserve(2 * Report::kMaxBytes);
}

void TQV_EspStream::Append(std::string_view bytes) {
  // Consumed bytes are dropped only here. Views in a step returned by Next() therefore stay valid
  // until the next Append or Clear, which may move the data.
  if (FStart > 0) {
    FData.erase(0, FStart);
    FStart = 0;
  }
  FData.append(bytes);
}

void TQV_EspStream::Clear() {
  FData.clear();
  FStart = 0;
}

std::size_t TQV_EspStream::Missing() const {
  const std::string_view kept = Kept();
  // Before the header is complete, only the header length is known. After that, the whole length
  // is read from the header.
  if (kept.size() < Report::kHeaderBytes) return Report::kHeaderBytes - kept.size();
  const std::size_t whole = Report::WholeLength(kept);
  return whole > kept.size() ? whole - kept.size() : 0;
}

bool TQV_EspStream::SilentSkip() const {
  // Format errors are not reported while nothing has been received yet, or on USB after a
  // reconnect.
  return FFirstReceive || (FLink == TQV_EspLink::Usb && FReconnected);
}

TQV_EspStep TQV_EspStream::Next() {
  const std::string_view kept = Kept();
  TQV_EspStep step;
  if (kept.size() < Report::kHeaderBytes) {
    step.Missing = Report::kHeaderBytes - kept.size();
    return step;
  }
  // The search starts at offset 1 so that the same position is not found again.
  if (!StartsWithMagic(kept)) return Skip(TQV_EspSkip::MagicMissing, 1, !SilentSkip());
  if (!Report::IsValidStart(kept)) {
    // The magic itself is no report start: the search goes on behind it.
    return Skip(TQV_EspSkip::InvalidCount, kMagicBytes,
                FLink == TQV_EspLink::Usb ? !FReconnected : !FFirstReceive);
  }
  // Checked before the whole length is awaited, so a cut report is not mistaken for the start of a
  // longer one.
  if (FLink == TQV_EspLink::Usb && StartsWithMagic(kept.substr(kSecondMagicAt))) {
    return SkipBytes(TQV_EspSkip::SecondMagic, kSecondMagicAt, !FReconnected);
  }
  const std::size_t whole = Report::WholeLength(kept);
  if (kept.size() < whole) {
    step.Missing = whole - kept.size();
    return step;
  }
  return WholeReport(whole);
}

TQV_EspStep TQV_EspStream::WholeReport(std::size_t length) {
  const std::string_view bytes = Kept().substr(0, length);
  // This is cleared as soon as any whole-length candidate is seen, even when it is then skipped.
  FFirstReceive = false;
  if (FLink == TQV_EspLink::Usb) {
    // Each value slot is checked for a magic. One found in slot k means this report was cut and a
    // new one began there. The bytes up to that slot are skipped and ValueIndex reports k, counted
    // from 1.
    for (std::size_t k = 1; k <= (length - Report::kHeaderBytes) / Report::kValueBytes; ++k) {
      const std::size_t at = Report::kHeaderBytes + (k - 1) * Report::kValueBytes;
      if (StartsWithMagic(bytes.substr(at))) {
        TQV_EspStep step = SkipBytes(TQV_EspSkip::MagicInValues, at, !FReconnected);
        step.ValueIndex = k;
        return step;
      }
    }
  } else if (FLink == TQV_EspLink::Serial && Report::FromBytes(bytes)->ByteSum() != 0) {
    return Skip(TQV_EspSkip::ChecksumFailed, kMagicBytes, true);
  }
  // The read offset moves only for a delivered report, so the returned view covers exactly the
  // consumed bytes.
  FStart += length;
  TQV_EspStep step;
  step.Kind = TQV_EspStepKind::Report;
  step.Bytes = bytes;
  return step;
}

// Drops the bytes before the next magic found from `searchFrom` on; without one everything but a
// magic cut at the end.
TQV_EspStep TQV_EspStream::Skip(TQV_EspSkip reason, std::size_t searchFrom, bool formatError) {
  const std::string_view kept = Kept();
  const std::size_t found = kept.find(Report::kMagic, searchFrom);
  const std::size_t count =
      found != std::string_view::npos ? found : kept.size() - MagicPrefixAtEnd(kept);
  return SkipBytes(reason, count, formatError);
}

TQV_EspStep TQV_EspStream::SkipBytes(TQV_EspSkip reason, std::size_t count, bool formatError) {
  TQV_EspStep step;
  step.Kind = TQV_EspStepKind::Skipped;
  step.Reason = reason;
  step.Bytes = Kept().substr(0, count);
  step.FormatError = formatError;
  FStart += count;
  // This tells the caller whether the bytes now at the read position already start a new report.
  step.MagicFound = StartsWithMagic(Kept());
  return step;
}

// ---------------------------------------------------------------------------------------------
// Classification

TQV_EspRoute QV_EspRoute(const TQV_TransmitReport& report, const TQV_EspRouteFacts& facts) {
  const std::uint8_t type = report.Type();
  // Firmware up to 108 answers a hardware-feature request with plain tools data. Such data is then
  // either forwarded or treated as the feature answer, depending on the caller.
  const bool oldHardFeatureAnswer =
      facts.HardFeatureRequested && facts.Firmware <= kLastToolsHardFeatureFirmware;
  if (type == Report::kTypeToolsData) {
    if (!oldHardFeatureAnswer) return TQV_EspRoute::Tools;
    return facts.ForwardsHardFeatures ? TQV_EspRoute::Forward : TQV_EspRoute::HardFeatures;
  }
  if (type == Report::kTypeToolsRaw) return TQV_EspRoute::Tools;
  // NVS answers go to the tools route unless they are block answers or a feature request is
  // pending.
  if (type == Report::kTypeNvsAnswer && NvsLetter(report) != kNvsLetterBlock &&
      !facts.HardFeatureRequested) {
    return TQV_EspRoute::Tools;
  }
  if (type == Report::kTypeDebug) return TQV_EspRoute::Debug;
  // Buffer-cleared status is tested only after the tools and debug types are ruled out.
  if (QV_IsEspBufferCleared(report)) return TQV_EspRoute::BufferCleared;
  return TQV_EspRoute::Forward;
}

std::string_view QV_EspToolsPayload(const TQV_TransmitReport& report) {
  const std::string_view values = report.Values();
  if (report.Type() != Report::kTypeToolsData || values.empty()) return values;
  // Tools data starts with a length byte, and the payload follows it. substr clamps a length that
  // runs past the values.
  return values.substr(1, static_cast<std::uint8_t>(values[0]));
}

std::uint32_t QV_EspHardFeatureWord(std::string_view payload) {
  std::uint32_t word = 0;
  // The payload is read little-endian from at most its first four bytes. Bytes 01 02 give 0x0201.
  // An empty payload gives 0.
  for (std::size_t i = std::min<std::size_t>(payload.size(), 4); i > 0; --i) {
    word = (word << 8) | static_cast<std::uint8_t>(payload[i - 1]);
  }
  return word;
}

std::uint8_t QV_EspUserId(const TQV_TransmitReport& report) {
  if (QV_IsEspTooManyUsers(report)) return TQV_BaseDevice::kNoUserId;
  // User indexes in the report start at 0, while user ids start at 1.
  return static_cast<std::uint8_t>(report.UserIndex() + 1);
}

bool QV_IsEspMeasurement(const TQV_TransmitReport& report) {
  return report.Type() < Report::kTypeMessage;
}

bool QV_IsEspBufferCleared(const TQV_TransmitReport& report) {
  return report.Type() == Report::kTypeStatus && report.FpgaField() == kStatusBufferCleared;
}

bool QV_IsEspTooManyUsers(const TQV_TransmitReport& report) {
  return report.Type() == Report::kTypeStatus && report.FpgaField() == kStatusTooManyUsers;
}

bool QV_IsEspHeaderChange(const TQV_TransmitReport& report) {
  return report.Type() == Report::kTypeStatus && report.FpgaField() < kLowestSpecialStatus;
}

bool QV_IsEspNvsAnswer(const TQV_TransmitReport& report) {
  return report.Type() == Report::kTypeNvsAnswer;
}

bool QV_IsEspHardFeatureAnswer(const TQV_TransmitReport& report) {
  return QV_IsEspNvsAnswer(report) && NvsLetter(report) == kNvsLetterFeatures &&
         NvsIndex(report) == kNvsFeaturesIndex;
}

bool QV_IsEspWbrBlock(const TQV_TransmitReport& report) {
  const std::uint8_t index = NvsIndex(report);
  return QV_IsEspNvsAnswer(report) && NvsLetter(report) == kNvsLetterBlock && index >= 1 &&
         index <= 4;
}

bool QV_IsEspMessage(const TQV_TransmitReport& report, std::uint16_t code) {
  return report.Type() == Report::kTypeMessage && report.FpgaField() == code;
}

std::uint16_t QV_EspDataHeader(const TQV_TransmitReport& report, TQV_ScramblerSource source) {
  // The scrambler lands in bits 4 and 5. With EspFlags, flag bits 0–1 land in bits 4–5 and flag
  // bits 2–3 land in bits 6–7. For example, Flags 0b0110 gives 2·16 + 1·64 = 0x60, and type 3 then
  // yields 0x0360.
  unsigned low = report.Scrambler() * 16u;
  if (source == TQV_ScramblerSource::EspFlags) {
    low = (report.Flags() & 3) * 16 + ((report.Flags() >> 2) & 3) * 64;
  }
  return static_cast<std::uint16_t>((report.Type() << 8) | (low & 0xFF));
}

// ---------------------------------------------------------------------------------------------
// Awaited answers

namespace {

// The scrambler bits a scrambler command asks for; 3 for any other command.
unsigned ScramblerOfCommand(std::uint8_t command) {
  switch (command) {
    case 0x50:
      return 0;
    case 0x5E:
      return 1;
    case 0x5F:
      return 2;
    default:
      return 3;
  }
}

// The phrase for the log when a measurement answers `awaited`; empty when it does not.
std::string_view AnswerInMeasurement(TCmdResponseType awaited, std::uint16_t oldHeader,
                                     std::uint16_t newHeader, std::uint8_t command) {
  // The command's low nibble is the value asked for. The header's bits 8–11 and 12–15 are compared
  // against it for interval and mode.
  const unsigned nibble = command & 0x0F;
  const auto field = [](std::uint16_t header, int shift, unsigned mask) {
    return (header >> shift) & mask;
  };
  switch (awaited) {
    case crt_interval:
      if (field(oldHeader, 8, 0xF) != field(newHeader, 8, 0xF)) return "interval changed";
      return field(newHeader, 8, 0xF) == nibble ? "same interval" : "";
    case crt_mode:
      if (field(oldHeader, 12, 0xF) != field(newHeader, 12, 0xF)) return "mode changed";
      return field(newHeader, 12, 0xF) == nibble ? "same mode" : "";
    case crt_scrambler: {
      const unsigned wanted = ScramblerOfCommand(command);
      const unsigned now = field(newHeader, 4, 3);
      // When no earlier header exists, only the requested scrambler can be confirmed, since no
      // change can be seen.
      if (oldHeader == TQV_BaseDevice::kNoReportHeader) return now == wanted ? "scrambler ok" : "";
      if (field(oldHeader, 4, 3) != now) return "scrambler changed";
      return now == wanted ? "same scrambler" : "";
    }
    case crt_channel:
      return "for channel cmd";
    case crt_phaseReset:
      return "for phase reset";
    default:
      return "";
  }
}

void EndAwaitedAnswer(TQV_BaseDevice& user, std::string_view logTag, std::string_view phrase,
                      std::uint16_t oldHeader, std::uint16_t newHeader) {
  // The awaited response is cleared first; the remaining lines only log.
  user.SetCmdResponse(crt_none);
  if (!LoggerActive(user.LogId())) return;
  std::string line = std::string(logTag) + " QDMMeasurement";
  // Phrases for channel and phase reset are logged without the header values.
  if (phrase.starts_with("for ")) {
    line += " " + std::string(phrase);
  } else {
    line += ", " + std::string(phrase) + ": old=" + IntToHex(oldHeader, 4) +
            ", new=" + IntToHex(newHeader, 4);
  }
  LoggerLogIt(user.LogId(), line);
}

void TrackMeasurement(TQV_BaseDevice& user, TQV_BaseDevice& countOwner, const Report& report,
                      std::string_view logTag) {
  // The channel count goes to countOwner, which may be a different device from the user whose
  // header is tracked.
  countOwner.SetQDMChannelCount(static_cast<int>(report.Count()));
  const std::uint16_t oldHeader = user.QDMReportHeader();
  const std::uint16_t newHeader =
      QV_EspDataHeader(report, user.FlagVersion() == 1 ? TQV_ScramblerSource::EspFlags
                                                       : TQV_ScramblerSource::PointerWord);
  user.SetQDMReportHeader(newHeader);
  const TCmdResponseType awaited = user.CmdResponse();
  if (awaited == crt_none) return;
  const std::string command = user.LastCommand();
  // The top bit of the first command byte is masked off, so 0xDE and 0x5E ask for the same
  // scrambler.
  const std::uint8_t first = command.empty() ? 0 : static_cast<std::uint8_t>(command[0]) & 0x7F;
  const std::string_view phrase = AnswerInMeasurement(awaited, oldHeader, newHeader, first);
  // When no phrase matches, the response stays awaited and only its name is logged.
  if (!phrase.empty()) {
    EndAwaitedAnswer(user, logTag, phrase, oldHeader, newHeader);
  } else if (LoggerActive(user.LogId())) {
    LoggerLogIt(user.LogId(), std::string(logTag) +
                                  " QDMMeasurement CmdResponse=" + CmdResponseTypeName(awaited));
  }
}

}  // namespace

void QV_TrackEspAnswer(TQV_BaseDevice& user, TQV_BaseDevice& countOwner,
                       const TQV_TransmitReport& report, std::string_view logTag) {
  // The awaited response is read once. The NVS check below therefore still sees the value from
  // before a header change cleared it.
  const TCmdResponseType awaited = user.CmdResponse();
  const bool log = LoggerActive(user.LogId());
  // A header change ends any awaited response except the one for a channel command.
  if (QV_IsEspHeaderChange(report) && awaited != crt_none && awaited != crt_channel) {
    if (log) {
      LoggerLogIt(user.LogId(), std::string(logTag) + " TransmitReport Is7020 old: CmdResponse=" +
                                    CmdResponseTypeName(awaited));
    }
    user.SetCmdResponse(crt_none);
    if (log) {
      LoggerLogIt(user.LogId(), std::string(logTag) + " TransmitReport Is7020 new: CmdResponse=" +
                                    CmdResponseTypeName(crt_none));
    }
  }
  if (QV_IsEspNvsAnswer(report) && awaited == crt_ReadNVS) {
    user.SetCmdResponse(crt_none);
    if (log) {
      LoggerLogIt(user.LogId(), std::string(logTag) + " TransmitReport IsNVS -> CmdResponse=" +
                                    CmdResponseTypeName(crt_none));
    }
  }
  if (QV_IsEspMeasurement(report)) TrackMeasurement(user, countOwner, report, logTag);
}

}  // namespace zyn
