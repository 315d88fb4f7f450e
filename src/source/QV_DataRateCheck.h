#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// One report as the data-rate bookkeeping sees it. The text path and the structured path fill it
// the same way, once for every report they see.
struct TSourceDataRateInput {
  // The report code: bit 15 of a measurement flags data lost before it. A text line gives the
  // code it starts with; "7000;" is the tick line of a 0x7016 report between full seconds.
  std::uint16_t Code = 0;
  // Seconds of 0x7015, 0x7114 and 0x7115, tenths of a second of 0x7016; -1 when unknown (the
  // tick line carries no value).
  std::int64_t Value = -1;
  // The message text of 0x7FF2; blanks and control bytes around it do not count.
  std::string_view Text;
  // A piece handed out from a packed block rather than the string that opened it. Every piece
  // is one measurement.
  bool PackedPiece = false;
  // The device's ReceivedSec.
  std::uint32_t ReceivedSec = 0;
  // A recorded file replayed with " LOOP_FOR_EVER": it jumps back in time at its end, so its
  // checks are only logged.
  bool LoopForEver = false;
};

// What the caller does after a report was counted.
struct TSourceDataRateAction {
  // A measurement inside the ignore window (a piece of a packed block drops that piece only),
  // or a 0x7114 / 0x7115 report.
  bool Drop = false;
  // A timestamp: the device's ReceivedSec becomes `ReceivedSec` (whole seconds, also for
  // 0x7016).
  bool SetReceivedSec = false;
  std::uint32_t ReceivedSec = 0;
  // The timestamp and data counters were reset by this report (0x7020, 0x7022, 0x7F23, 0x7F51,
  // an input overrun 0x7FF2).
  bool CountersReset = false;
  // 0x7F51: the caller re-synchronises the report extractor.
  bool ReSync = false;
  // Empty, or a "7F22: " message that the next call delivers.
  std::string Message;
};

// The data-rate bookkeeping of one source item: counts measurements and timestamps, checks them
// against the measurement interval of the last data header at every timestamp, and keeps the
// window of measurements a device announces it sends again (0x7114 / 0x7115). Used under the
// item's lock only.
class TSourceDataRateCheck {
 public:
  // The value of a header field while no such report was seen.
  static constexpr std::uint32_t kNoHeader = 0x10000;

  // Log lines go to `logId` with the item's tag "TSourceItem[" + multiId + "]".
  TSourceDataRateCheck(int logId, int multiId);

  // The one counting routine of both report paths.
  TSourceDataRateAction CountReport(const TSourceDataRateInput& report);

  // A new connection: everything as after construction.
  void StartConnection();
  // Data headers forgotten, timestamp and data counters reset.
  void ResetPhaseData();
  // Clears the seen flags and the counts and makes the next check the silent first one; the
  // ignore window runs on. `reason` goes into the log line.
  void ResetTimestampDataCounter(std::string_view reason);
  // The device or the extractor cleared its receive buffer: the measurements of the current
  // second are kept for a following 0x7114 / 0x7115 report, the ignore window ends.
  void ReceiveBufferCleared();

  // Measurement interval of the last data header in ms; 0 without one or for an invalid index.
  std::int64_t GetHeaderMs() const;
  // The last report is an average (mode 1, 3 or 5).
  bool HeaderIsAverage() const;
  // The last report is a timestamp, a 0x7114 / 0x7115 report or a measurement.
  bool HeaderIsTimestampOrQDM() const;

  // Code of the last report.
  std::uint32_t Header() const { return FHeader; }
  // Code of the last measurement without bit 15.
  std::uint32_t DataHeader() const { return FDataHeader; }
  std::uint32_t LastQdmHeader() const { return FLastQdmHeader; }
  // Measurements still to be dropped.
  std::int64_t IgnoreCount() const { return ignoreDataPerSecondCounter; }

 private:
  enum class TSkipReason : std::uint8_t { None, NoData, NoHeader, InvalidInterval };

  void CountMeasurement(const TSourceDataRateInput& report, TSourceDataRateAction& action);
  void CountTimestamp(const TSourceDataRateInput& report, bool tenths,
                      TSourceDataRateAction& action);
  void OpenIgnoreWindow(const TSourceDataRateInput& report, TSourceDataRateAction& action);
  void ResetByReport(std::string_view reason, TSourceDataRateAction& action);
  void IncTimestampCounter();
  // Empty, or the "7F22: " message of the window the current timestamp closed.
  std::string CheckDataPerSecondCounter(bool tenths, bool loopForEver);
  void FinishFirstCheck(const std::string& message, bool loopForEver);
  void SkipCheck(TSkipReason reason);
  bool LogActive() const;

  const int FLogId;
  const std::string FDbgTag;

  std::uint32_t FHeader = kNoHeader;
  std::uint32_t FDataHeader = kNoHeader;
  std::uint32_t FLastQdmHeader = kNoHeader;
  // The device sends tenth-second timestamps: its full seconds, also as "7015;" lines, are
  // ticks of that rate.
  bool FTenthsTimestamps = false;
  bool FFirstDataReceived = false;
  bool FFirstTimestampReceived = false;
  bool FFirstCheckDataPerSecondCounter = true;
  TSkipReason FLastSkip = TSkipReason::None;
  // Timestamps counted since the last measurement window closed.
  std::int64_t FTimestampCounter = 0;
  // Measurements since the last timestamp, and those of the window the last timestamp closed.
  std::int64_t dataPerSecondCounter = 0;
  std::int64_t dataPerSecondCounter_copy = 0;
  // dataPerSecondCounter when the receive buffer was last cleared.
  std::int64_t dataPerSecondCounterReset = 0;
  std::int64_t ignoreDataPerSecondCounter = 0;
};

}  // namespace zyn
