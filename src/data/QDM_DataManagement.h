/*
 * Declares the data store of one counter session, with the text window modes, the per-channel WBR
 * settings it takes in, and the per-channel value arrays its getters return. TQDM_DataManagement
 * derives from TDataManagement and owns one raw data calculator, one Allan calculator per
 * TAllanMode, a heartbeat decoder and the per-channel ring histories. Its outputs (sampler sink,
 * clock alarm check and TCP log output) are plain pointers handed in through setters. A handful of
 * flags are atomics with inline accessors; all other state sits behind the base class's recursive
 * store lock.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/NumberFormat.h"
#include "data/App_DataManagement.h"
#include "data/App_VirtAllanData.h"
#include "data/DataStoreOutputs.h"
#include "data/QDM_Heartbeat.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_RawData.h"

namespace zyn {

// What the text window shows of a counter session.
enum TTextModeQDM : int {
  // The explicit zero makes the six modes usable as indices 0..5.
  tmPhase = 0,
  tmPhaseDiff,
  tmFreqAbs,
  tmFreqRel,
  tmPhasePredecessor,
  tmPhaseResiduum,
};
// Must equal the number of TTextModeQDM enumerators (tmPhase through tmPhaseResiduum, six), so
// adding a mode means raising this too.
inline constexpr int kTextModeQDMCount = 6;

// One channel of the device's WBR settings as the session reads them.
struct TWBRChannelData {
  // A default entry is disabled, with factor 1.0L and frequency 0.0.
  bool Enabled = false;
  long double Factor = 1.0L;
  double Frequency = 0.0;
};
using TWBRChannels = std::array<TWBRChannelData, kMaxChannels>;

// One value per channel 1..24 for the newest entry.
using TChannelValues = std::array<double, kMaxChannels>;

// The data store of one counter session. The report thread hands it every measurement report
// (text line, raw data line or record) and the status reports that touch the values; it keeps
// current values and 2048-entry histories per channel, feeds the Allan and raw data
// calculators, runs the clock warning check and hands fixed-width strings to the logging engine
// and the TCP data server after each report. Every getter takes the store lock.
class TQDM_DataManagement : public TDataManagement {
 public:
  // Fixed counts and limits used across the session; the heartbeat word limit is taken from
  // TQDM_Heartbeat so the two cannot drift apart.
  static constexpr int kTaus = 18;
  static constexpr int kTextFieldWidth = 27;
  static constexpr int kRawFieldWidth = 16;
  static constexpr int kMaxHeartbeatWords = TQDM_Heartbeat::kMaxWords;
  // Sizes FFDI, so valid card indices for GetFDI run from 0 to 7.
  static constexpr int kMaxFDICards = 8;
  static constexpr double kMinFrequency = 4000.0;
  static constexpr double kMaxFrequency = 131072000.0;

  TQDM_DataManagement(int aLogId, int sessIndex, bool sessIsCopy);
  ~TQDM_DataManagement() override;

  // ---- outputs and session inputs ----
  void SetSamplerSink(TSamplerSink* sink);
  void SetClockAlarmCheck(TClockAlarmCheck* check);
  void SetTcpLogOutput(TTcpLogOutput* output);
  void SetSessionLetter(const std::string& letter);
  // These inline accessors read and write atomics directly and take no store lock, unlike the
  // non-inline getters.
  void SetMultiId(int id) { FMultiId.store(id); }
  int MultiId() const { return FMultiId.load(); }
  void SetLocalServerRunning(bool value) { FLocalServerRunning.store(value); }
  bool LocalServerRunning() const { return FLocalServerRunning.load(); }
  void SetAddLogStrings(bool value);
  bool AddLogStrings() const { return FAddLogStrings.load(); }
  void SetPLLError(bool value) { FPLLError.store(value); }
  bool PLLError() const { return FPLLError.load(); }
  void SetExpertMode(bool value) { FExpertMode.store(value); }
  // The device time text of the report in work (empty when the log time source is the PC).
  void SetQDMtimeString(std::string_view text);
  void SetLogFormat(const TFormatSettings& format);
  void SetWindowFormat(const TFormatSettings& format);
  // Handlers are stored through the base class's SetHandler into FOnFDICount, FOnShortAverage and
  // FOnLongAverage.
  void SetOnFDICount(TOnInt handler) { SetHandler(FOnFDICount, handler); }
  void SetOnShortAverage(TOnSender handler) { SetHandler(FOnShortAverage, handler); }
  void SetOnLongAverage(TOnSender handler) { SetHandler(FOnLongAverage, handler); }

  // ---- life cycle and commands ----
  void DeviceOpened();
  void Reset() override;
  void ResetAllan();
  void ResetAllanPersist(int channel);
  void BeginUpdate();
  void EndUpdate();
  void BufferCleared(std::uint16_t header);
  void IncLost();
  void PhaseDiffResetted();
  void ReSync(const std::string& text);
  void SetRawMode(int rawMs, bool avg);
  // The session's header change: a switch into a phase mode skips the next report.
  bool SetNewHeader(std::uint16_t value);
  // 1 <= k <= 24; 0, negative and non-finite values are ignored.
  void SetNomFreq(int k, double value);
  // User-set values are marked per channel in FNom_FrequUser, so a channel can hold either a user
  // value or a calculated one.
  double GetNomFreq(int k) const;
  double GetNomFreqUser(int k) const;
  double GetNomFrequCalculated(int k) const;
  bool Ref20MHz() const;
  void SetRef20MHz(bool value);
  bool AddWBRData(const TWBRChannels& settings);
  std::string CheckAllanMode(TAllanMode mode) const;

  // ---- report input ----
  bool ExtractData(std::string_view line, std::int64_t deviceMs);
  bool ExtractRawData(std::string_view line, std::int64_t deviceMs);
  bool ExtractReport(const TQV_ReportStruct& report);
  void AddTimeStamp(int time100ms);
  bool AddFDI(std::string_view line);
  void AddHeartbeat(std::string_view line, std::int64_t deviceMs);
  void AddHeartbeat(const TQV_ReportStruct& report);
  void AddShort(std::span<const double> values, int count);
  void AddLong(std::span<const double> values, int count);

  // ---- history getters: anz values from ring index startX on ----
  std::vector<double> GetFrequDiff(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetFrequDiffRelative(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetPhaDiffPs(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetPhaPredecessorPs(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetTheoPhaseDiffPs(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetAvgShort(bool isVirtual, int k, int anz, int startX) const;
  std::vector<double> GetAvgLong(bool isVirtual, int k, int anz, int startX) const;
  // The argument order differs from the getters above (startX before anz), and plotX is an extra
  // argument, so calls cannot be copied across unchanged.
  std::vector<double> GetPhaseTrim(int k, int startX, int anz, int plotX) const;
  TChannelValues GetLastFrequDiff(bool isVirtual) const;
  TChannelValues GetLastFrequDiffRelative(bool isVirtual) const;
  TChannelValues GetLastPhaDiffPs(bool isVirtual) const;
  TChannelValues GetLastPhaPredecessorPs(bool isVirtual) const;
  TChannelValues GetLastTheoPhaseDiffPs(bool isVirtual) const;
  TChannelValues GetLastAvgShort(bool isVirtual) const;
  TChannelValues GetLastAvgLong(bool isVirtual) const;
  TChannelValues GetLastPhaseTrim(int plotX) const;
  std::int64_t GetQDMTimeGraphic(int index) const;
  std::int64_t GetLastQDMTime() const;
  std::int64_t GetLastTimeStamp() const;
  int GetNewCountTimeStamp(int startX) const;

  std::string GetFrequDiffNoData() const;
  std::string GetPhaDiffPsNoData(int channel) const;
  std::string GetTheoPhaseDiffPsNoData(int channel) const;

  // ---- text window ----
  std::string GetTextModeString(TTextModeQDM mode, int channel) const;
  // Non-const, unlike GetTextModeString, so it may update session state while it formats.
  std::string GetTextModeVirtualString(TTextModeQDM mode, int v);
  bool IsTextModeEnabled(TTextModeQDM mode) const;
  bool IsTextRawDataEnabled() const;
  std::string GetTextRawDataString(int channel) const;
  std::string_view GetTextModeCaption(TTextModeQDM mode) const;
  std::string_view GetTextModeVirtualCaption(TTextModeQDM mode) const;
  // Three columns, matching the three 16-bit raw words that TParsed keeps per channel.
  static std::string_view GetTextRawDataCaption() { return "T1   T2   T3"; }

  // ---- other readers ----
  bool HasClockAlarm(int channel) const;
  std::uint32_t GetFDI(int card) const;
  int FDICount() const;
  std::string HeartbeatString() const;
  int Lost() const;
  int TimeCount() const;
  int TimeIndex() const;
  int LetzterKanal() const;
  bool IsPhaseDiffResetted() const;
  bool DeviceWBRSet() const;
  bool EqualWBRSettings() const;
  int IntervalMs() const;
  int GetPhaseDecimals(int k) const;
  double GetFrequency(int k) const;
  double GetFrequencyRelative(int k) const;
  double GetPhaseResNs(int k) const;
  Phase GetPhase(int k) const;
  Phase GetPhaseDiff(int k) const;
  Phase GetPhasePreDiff(int k) const;
  double GetVirtFrequency(int v) const;
  std::uint32_t GetESPTransmitBufferAmount(std::uint32_t bufSize) const;
  // Non-const, unlike GetESPTransmitBufferAmount, so reading it can change stored state.
  std::uint32_t GetESPTransmitBufferHighAmount(std::uint32_t bufSize);
  std::vector<double> GetPhaseHistory(int k, int anz, int startX) const;
  std::vector<double> GetFrequencyHistory(int k, int anz, int startX) const;

  // ---- Allan pass-throughs ----
  std::vector<std::int64_t> GetADEVCounts(TAllanMode mode) const;
  std::vector<double> GetAllanGraphicValues(TAllanMode mode, int k) const;
  int GetAllanLastTau(TAllanMode mode) const;
  std::vector<TAllanPersistEntry> GetAllanPersistValues(TAllanMode mode, int k) const;
  std::string GetAllanTauCaption(TAllanMode mode, int len) const;
  std::vector<double> GetAllanTextValues(TAllanMode mode, int k) const;
  TAllanMinMax GetAllanActualYPowerMinMax(TAllanMode mode, int k) const;
  TAllanMinMax GetAllanYPowerMinMax(TAllanMode mode, int k) const;
  int AllanDecay() const;
  void SetAllanDecay(int value);

 private:
  // Tells ParseTextFields and TakeParsedValue which kind of value each field of a text line holds.
  enum class TFieldKind : std::uint8_t { Phase, Frequency, PhaseDiff };

  // Idx maps channel 1 to index 0 and channel 24 to index 23. Because it casts to size_t, Idx(0)
  // wraps to a huge index, so callers must check IsChannel first.
  static bool IsChannel(int k) { return k >= 1 && k <= kMaxChannels; }
  static std::size_t Idx(int k) { return static_cast<std::size_t>(k - 1); }
  int Mode() const;
  bool IsMode(std::initializer_list<int> modes) const;

  // Report path.
  void TakeDeviceMs(std::int64_t deviceMs);
  // The report path's private steps, from header and payload checks through parsing, per-channel
  // calculation, Allan feeding, log and TCP output to FinishReport.
  bool ApplyLineHeader(std::uint16_t code);
  void CheckAllanIgnoreFrequ(std::string_view where);
  bool PayloadRefusedForPLL(std::string_view where, std::size_t length, int fieldWidth);
  bool TruncateOrRefuse(std::string_view line, std::string_view& payload, int fieldWidth,
                        std::string_view tooLongText);
  bool ParseTextFields(std::string_view payload, int count, TFieldKind kind);
  bool HasGateTime(std::string_view where);
  void BeforeExtractData(std::string_view line);
  bool AfterExtractData();
  void TakeChannelCount(int count);
  void TakeParsedValue(int k, TFieldKind kind);
  void AddPhaseValue(const Phase& p, int k);
  void CalculateFromPhase(int k);
  void AddFrequencyValue(double f, int k);
  void CalculateFrequencies(int k);
  void CalculatePhaseDifferences(int k);
  void AddPhaseDiffValue(Phase p, int k);
  void CalculateVirtualChannel(int v);
  void CalculateTheoPhaseOffset(int k);
  void ClearTheoPhaseOffset(int k);
  void TakeRawEntry(std::string_view line);
  void UpdateAllanPauses();
  void CheckClockAlarm();
  void FeedAllan();
  void AddLogStringsOfReport();
  void SendTcpLines();
  void FinishReport();
  void ScramblerTrim();
  void ReportException(std::string_view where, const std::exception& e);

  // Strings.
  bool StringNeeded(int bit) const;
  void GenerateSamplerStrings();
  void GenerateVirtualSamplerStrings();
  void AddSamplerStrings();
  void AddSamplerStringsRawData();
  void SendSyncTime(std::string_view where);
  void Notify(int what, const std::string& text);
  void ResetAllanLocked();
  void ResetRawData();
  void TakeHeartbeat(std::span<const std::uint32_t> words, std::int64_t deviceMs);

  // Getters.
  template <typename ValueOf>
  std::vector<double> History(bool isVirtual, int k, int anz, int startX, ValueOf valueOf) const;
  template <typename ValueOf>
  TChannelValues LastValues(bool isVirtual, ValueOf valueOf) const;
  double FrequDiffAt(int k, int x, bool isVirtual) const;
  double FrequDiffRelativeAt(int k, int x) const;
  double PhaDiffPsAt(const THistory<double>& history, int k, int x) const;
  template <typename ValueOf>
  double VirtualSum(int v, ValueOf valueOf) const;
  double PhaseTrimAt(int k, int x, const Phase& p0, int plotX) const;
  const TVirtAllanData& Allan(TAllanMode mode) const;
  // Reads under the store lock.
  template <typename Read>
  auto Locked(Read read) const {
    const std::lock_guard<std::recursive_mutex> guard(LockObj());
    return read();
  }
  bool AveragedCaption() const;
  // Forwards to the base class's Log and is const, so const getters can log too.
  void Log(std::string_view text) const { TDataManagement::Log(text); }

  TQV_RawData FRawData;
  // One Allan calculator per TAllanMode; Allan(mode) selects the entry.
  std::array<TVirtAllanData, kAllanModeCount> FAllanData;
  // Both flags start true.
  bool FAllanIgnorePhase = true;
  bool FAllanIgnoreFrequ = true;
  std::array<std::uint32_t, kMaxFDICards> FFDI{};
  // Read by the logging engine under its own lock, so without the store's.
  std::atomic<int> FFDICount{0};
  bool FDeviceWBRSet = false;
  bool FEqualWBRSettings = true;
  std::array<long double, kMaxChannels> FWBRFactors{};
  // FDeviceMs and FTimeIndex start at -1, which lies outside every valid ring index and device
  // time.
  std::int64_t FDeviceMs = -1;
  int FTimeCount = 0;
  int FTimeIndex = -1;
  std::string FQDMtimeString;
  // Starts true, so a new session counts as freshly reset.
  bool FPhaseDiffResetted = true;
  bool FScramblerTrim = false;
  std::string FFDIs_HEX;
  // Formatted output of the newest report, one string per value kind, with real and virtual
  // channels kept apart.
  std::string FSamplerPhaseValuesString;
  std::string FSamplerFrequencyValuesString;
  std::string FSamplerPhaseDiffValuesString;
  std::string FSamplerPhasePredecessorValuesString;
  std::string FSamplerPhaseResiduumValuesString;
  std::string FSamplerRawDataString;
  std::string FSamplerADEVValuesString;
  std::string FSamplerVirtualFreqAbsValuesString;
  std::string FSamplerVirtualFreqRelValuesString;
  std::string FSamplerVirtualPhaseResValuesString;
  std::string FSamplerVirtualADEVValuesString;
  std::string FSamplerVirtualPhaseDiffValuesString;
  std::string FSamplerVirtualPhasePrevValuesString;
  std::atomic<bool> FAddLogStrings{false};
  int FLost = 0;
  std::atomic<int> FMultiId{-1};
  std::atomic<bool> FLocalServerRunning{false};
  std::atomic<bool> FExpertMode{false};
  TOnInt FOnFDICount;
  TOnSender FOnLongAverage;
  TOnSender FOnShortAverage;
  std::atomic<bool> FPLLError{false};
  int FUpdateCounter = 0;
  bool FResetAllanNeeded = false;
  bool FResetRawDataNeeded = false;
  int FLetzterKanal = 0;
  // Holds one device time per history slot; GetQDMTimeGraphic reads it by ring index.
  std::array<std::int64_t, kHistorySize> FQDMTime{};
  std::string FSyncTime;
  bool FIgnoreFirstPhase = false;
  // A per-channel flag for the first frequency value, separate from FIgnoreFirstPhase, which
  // covers all channels at once.
  std::array<bool, kMaxChannels> FSuppressFirstFrequency{};
  // Per-channel phase state: the current and previous phase, the zero references for the
  // difference and predecessor values, and their results.
  TQV_ReportPhases PPhase{};
  TQV_ReportPhases PPhaseOld{};
  TQV_ReportPhases PPhaDiffZero{};
  TQV_ReportPhases PPhaPredecessorZero{};
  TQV_ReportPhases PPhaseDiff{};
  TQV_ReportPhases PPhasePreDiff{};
  std::array<int, kMaxChannels> FPhaseDecimals{};
  TQV_ReportPhases PVirtPhase{};
  TQV_ReportPhases PVirtPhaseDiff{};
  TQV_ReportPhases PVirtPhasePreDiff{};
  TQV_Doubles FFrequency{};
  TQV_Doubles FFrequencyRelative{};
  TQV_Doubles FrequGltt{};
  TQV_Doubles FNom_Frequ{};
  std::array<bool, kMaxChannels> FNom_FrequUser{};
  TQV_Doubles FVirtFrequency{};
  TQV_Doubles FVirtFrequencyRelative{};
  // Ring histories of kHistorySize entries per channel, which the history getters index through
  // startX.
  THistory<Phase> PPhaseDLL;
  THistory<double> FPhaDiff;
  THistory<double> FPhaPredecessor;
  THistory<double> FFrequencies;
  THistory<double> FAvgShort;
  THistory<double> FAvgLong;
  THistory<double> FVirtFrequencies;
  // Starts at -1 until an interval is known; IntervalMs returns it as is.
  int FIntervalMs = -1;
  std::array<std::int64_t, kMaxChannels> FIntervalCount{};
  // The theoretical per-interval values are kept as long double, as are the WBR factors.
  long double Ftheo10MHzPerInterval = 0.0L;
  std::array<long double, kMaxChannels> FtheoNomFreqPerInterval{};
  TQV_ReportPhases PPhaseZeroOffset{};
  TQV_ReportPhases PPhaseRes{};
  THistory<double> FPhaseRes_ps;
  TQV_Doubles FPhaseRes_ns{};
  TQV_Doubles FVirtPhaseRes_ns{};
  THistory<double> FVirtPhaseRes_ps;
  TQDM_Heartbeat FHeartbeat;

  // Session inputs and outputs, under the lock.
  std::string FSessionLetter = "A";
  TFormatSettings FLogFormat;
  TFormatSettings FWindowFormat;
  TSamplerSink* FSamplerSink = nullptr;
  TClockAlarmCheck* FClockAlarm = nullptr;
  TTcpLogOutput* FTcpLogOutput = nullptr;

  // Reused per report so that the steady path allocates nothing.
  struct TParsed {
    TQV_ReportPhases Phases{};
    TQV_Doubles Doubles{};
    std::array<int, kMaxChannels> Decimals{};
    // Three 16-bit raw words per channel.
    std::array<std::array<std::uint16_t, 3>, kMaxChannels> Raw{};
  } FParsed;
  // Output buffers that are reused for each report, like FParsed, so that steady operation
  // allocates nothing.
  TReportStrings FBlock;
  std::string FTcpLine;
  std::string FAlarmText;
  std::string FAlarmOkText;
  // Per-channel values gathered for the Allan calculators.
  TQV_Doubles FAllanInput{};
  bool FRawEntryWritten = false;
  // Holds the text of the last parse failure.
  std::string FParseError;
};

}  // namespace zyn
