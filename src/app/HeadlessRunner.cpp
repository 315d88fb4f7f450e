/*
 * Runs the application core without a user interface and reports to stdout and stderr. Start works
 * out the program folder and settings paths, builds TAppCore, and sends every message to stderr
 * and the metrics counter. It starts the optional metrics endpoint, then opens the sources and
 * sends an optional interval command. Loop ticks the core until the stop wait fires, a duration
 * has passed or no session is open. It prints status lines along the way, then closes everything
 * and lists the log files. Report counts per slot in FRates are shared between CountReports and
 * StatusLine.
 */
#include "app/HeadlessRunner.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "alarms/MessageItem.h"
#include "app/ZYN_Sessions.h"
#include "base/DateTime.h"
#include "base/LogUnit.h"
#include "base/NumberFormat.h"
#include "base/SystemError.h"
#include "base/Text.h"
#include "base/UserFolders.h"
#include "base/Version.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Header.h"
#include "logging/ZYN_MultiSampler.h"

namespace zyn {

namespace {

constexpr int kStatusChannels = 4;
constexpr int kTauCaptionWidth = 12;

std::string IntervalCaption(int ms) {
  // 250 gives "250ms" and 1000 gives "1s". Integer division makes 1500 give "1s" as well.
  return ms < 1000 ? std::to_string(ms) + "ms" : std::to_string(ms / 1000) + "s";
}

std::string WithoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The tau captions of the Allan table ("100 ms", "1 s", ...) come as one text of fixed-width
// fields; the status line wants them one by one and without blanks.
std::vector<std::string> TauCaptions(const std::string& caption) {
  std::vector<std::string> captions;
  // A 24-character caption gives two 12-character fields, and a shorter last field is still taken.
  // "  100 ms    " becomes "100ms".
  for (std::size_t at = 0; at < caption.size(); at += kTauCaptionWidth) {
    captions.push_back(WithoutBlanks(caption.substr(at, kTauCaptionWidth)));
  }
  return captions;
}

}  // namespace

std::optional<std::uint8_t> IntervalCommandOfMs(int ms) {
  // The command is the one for the position of `ms` in kQV_MeasIntervalsMs. A value that is not
  // listed gives nothing, and no command is sent.
  const auto found = std::find(kQV_MeasIntervalsMs.begin(), kQV_MeasIntervalsMs.end(), ms);
  if (found == kQV_MeasIntervalsMs.end()) return std::nullopt;
  return IntervalCommand(static_cast<int>(found - kQV_MeasIntervalsMs.begin()));
}

THeadlessRunner::THeadlessRunner(THeadlessOptions options, std::FILE* out, std::FILE* err,
                                 TAppCoreOptions coreOptions)
    : FOptions(std::move(options)), FOut(out), FErr(err), FCoreOptions(std::move(coreOptions)) {}

int THeadlessRunner::Run(const TStopWait& stopWait) {
  const int status = Start();
  // A failed start still stops the metrics endpoint and closes the core when one was built, so
  // nothing is left running.
  if (status != kHeadlessExitNormal) {
    StopMetrics();
    if (FCore) FCore->Close();
    return status;
  }
  return Loop(stopWait);
}

int THeadlessRunner::Start() {
  const std::string home = FOptions.Home.empty() ? DefaultProgramFolder() : FOptions.Home;
  std::error_code ignored;
  // A failure to create the folder is ignored here. A settings file that cannot be read is
  // reported below instead.
  std::filesystem::create_directories(home, ignored);
  const std::string settingsFile = FOptions.SettingsFile.empty()
                                       ? WithTrailingSlash(home) + "ZYN_App.ini"
                                       : FOptions.SettingsFile;
  const std::filesystem::path settingsFolder = std::filesystem::path(settingsFile).parent_path();
  FCoreOptions.Home = home;
  FCoreOptions.SettingsFile = settingsFile;
  // The debug configuration is looked for next to the settings file, which is not necessarily in
  // the program folder.
  FCoreOptions.DebugConfFile = (settingsFolder / "ZYN_DebugConf.ini").string();
  FCoreOptions.LogRootOverride = FOptions.LogDir;
  FCoreOptions.QuickSources = FOptions.Sources;
  FCore = std::make_unique<TAppCore>(FCoreOptions, FUi);
  // A settings load error stops the run before Create, and nothing is opened.
  if (const std::uint32_t error = FCore->SettingsLoadError(); error != 0) {
    std::fprintf(FErr, "zyn-headless: cannot read settings file %s: %s\n", settingsFile.c_str(),
                 SystemErrorText(static_cast<int>(error)).c_str());
    return kHeadlessExitFailed;
  }
  const std::string versionError = FCore->Create();
  if (FOptions.Metrics) {
    FMetrics = std::make_unique<TMetricsService>(*FCore, *FOptions.Metrics);
  }
  // The handler covers new messages, and the loop below replays those already in the list. Both go
  // to stderr and to the metrics counter.
  FCore->Messages().SetOnAdded([this](const TMessageItem& item) {
    PrintMessage(item);
    if (FMetrics) FMetrics->CountMessage(item.MsgType);
  });
  for (const TMessageItem& item : FCore->Messages().Items()) {
    PrintMessage(item);
    if (FMetrics) FMetrics->CountMessage(item.MsgType);
  }
  // The version error is reported only after the queued messages have been printed, so their
  // details come first.
  if (!versionError.empty()) {
    std::fprintf(FErr, "zyn-headless: %s\n", versionError.c_str());
    return kHeadlessExitFailed;
  }
  if (!StartMetrics()) return kHeadlessExitFailed;
  // No configured source is a usage error, not a failure.
  if (!FCore->LosGehts()) {
    std::fprintf(FErr, "zyn-headless: no configured source in %s\n", settingsFile.c_str());
    return kHeadlessExitUsage;
  }
  if (FMetrics) FMetrics->SetReportThread(FCore->ReportThread());
  int status = kHeadlessExitNormal;
  // StartFailed sets `status` only when it returns true.
  if (StartFailed(status)) return status;
  SendInterval();
  return kHeadlessExitNormal;
}

// Before the sources open, so that a taken address ends the start without touching a device.
bool THeadlessRunner::StartMetrics() {
  if (!FMetrics) return true;
  const std::string error = FMetrics->Start();
  if (!error.empty()) {
    std::fprintf(FErr, "zyn-headless: metrics endpoint: %s\n", error.c_str());
    return false;
  }
  // The URL is announced only after the endpoint has started, and it goes to both the main log and
  // stdout.
  const std::string text = "metrics: " + FMetrics->Url();
  LoggerLogIt(FCore->MainLogId(), text);
  std::fprintf(FOut, "%s\n", text.c_str());
  std::fflush(FOut);
  return true;
}

// The endpoint stops before the controller closes: no scrape reads a closing store.
void THeadlessRunner::StopMetrics() {
  if (FMetrics) FMetrics->Stop();
}

// Every session that did not open is named; the start fails when none opened.
bool THeadlessRunner::StartFailed(int& status) {
  for (const auto& session : FCore->Sessions().Snapshot()) {
    // Sessions that opened are skipped, and each one that did not open gets a line with its open
    // string and error.
    if (!session || session->DeviceOpened()) continue;
    std::fprintf(FErr, "Cannot open %s: %s\n", session->OpenString().c_str(),
                 FCore->OpenError(session->Index()).c_str());
  }
  if (FCore->OpenSessionCount() > 0) return false;
  status = kHeadlessExitFailed;
  return true;
}

void THeadlessRunner::SendInterval() {
  // With no interval option, or one not in the measurement interval list, the devices keep their
  // own interval.
  if (!FOptions.IntervalMs) return;
  const std::optional<std::uint8_t> command = IntervalCommandOfMs(*FOptions.IntervalMs);
  if (!command) return;
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (session && session->DeviceOpened()) {
      // The command is a single byte, sent only to sessions whose device opened, and labelled with
      // the caption, for example "Interval 1s".
      session->SetCommand(std::string(1, static_cast<char>(*command)),
                          "Interval " + IntervalCaption(*FOptions.IntervalMs));
    }
  }
}

int THeadlessRunner::Loop(const TStopWait& stopWait) {
  const Clock& clock = SystemClock();
  const std::int64_t start = clock.MonotonicMs();
  const std::int64_t statusEveryMs = FOptions.StatusEverySeconds * 1000;
  // Adding the step to nextStatus keeps the schedule tied to the start. After a late tick, the
  // missed status lines follow on the next ticks. A period of 0 turns status lines off.
  std::int64_t nextStatus = start + statusEveryMs;
  int status = kHeadlessExitNormal;
  while (true) {
    // The stop wait also paces the loop: each call waits up to one tick and ends the run when it
    // returns true.
    if (stopWait(kTickMs)) break;
    FCore->Tick();
    if (FMetrics) FMetrics->CountReports();
    CountReports();
    const std::int64_t now = clock.MonotonicMs();
    if (statusEveryMs > 0 && now >= nextStatus) {
      PrintStatus(now - start);
      nextStatus += statusEveryMs;
    }
    if (FOptions.Seconds && now - start >= *FOptions.Seconds * 1000) break;
    // When every session has closed, the run ends on its own. It fails only if a non-file source
    // was among them.
    if (FCore->OpenSessionCount() == 0) {
      if (AllClosedOnErrors()) status = kHeadlessExitFailed;
      break;
    }
  }
  // One last tick runs before shutdown. The endpoint stops before Close, and the inbox is merged
  // after Close, so late messages reach stderr before the log file list.
  FCore->Tick();
  StopMetrics();
  FCore->Close();
  FCore->Messages().MergeInbox();
  PrintLogFiles();
  std::fflush(FOut);
  std::fflush(FErr);
  return status;
}

// Recorded files end by themselves; any other source that closed did so on an error.
bool THeadlessRunner::AllClosedOnErrors() const {
  for (const auto& session : FCore->Sessions().Snapshot()) {
    // This returns on the first session that is not a recorded file, so one such session makes the
    // whole end count as a failure.
    if (session && session->ConnectionType() != ctFile) return true;
  }
  return false;
}

void THeadlessRunner::CountReports() {
  for (const auto& session : FCore->Sessions().Snapshot()) {
    const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(session);
    if (!counter) continue;
    const std::size_t slot = static_cast<std::size_t>(counter->Index());
    // FRates is indexed by slot and grows on demand, so slots can be sparse.
    if (FRates.size() <= slot) FRates.resize(slot + 1);
    TRate& rate = FRates[slot];
    const int x = counter->QDM_DM()->laufX(hsNone);
    // The masked difference of the ring positions counts reports across a wrap. The first sighting
    // of a slot only records its position.
    if (rate.LastX >= 0) rate.Reports += (x - rate.LastX) & kHistoryMask;
    rate.LastX = x;
  }
}

void THeadlessRunner::PrintStatus(std::int64_t elapsedMs) {
  for (const auto& session : FCore->Sessions().Snapshot()) {
    if (session) std::fprintf(FOut, "%s\n", StatusLine(*session, elapsedMs).c_str());
  }
  std::fflush(FOut);
}

std::string THeadlessRunner::StatusLine(const TSessionItem& session, std::int64_t elapsedMs) {
  // Elapsed time is cut down to tenths of a second: 12345 ms gives 123 / 10.0, which is 12.3.
  std::string line = "t=" + FormatGeneral(static_cast<double>(elapsedMs / 100) / 10.0) +
                     " src=" + session.Letter() + " open=" + (session.DeviceOpened() ? "1" : "0");
  const auto* counter = dynamic_cast<const TQVSessionItem*>(&session);
  if (counter == nullptr) return line;
  const auto store = counter->QDM_DM();
  const std::size_t slot = static_cast<std::size_t>(session.Index());
  if (FRates.size() <= slot) FRates.resize(slot + 1);
  TRate& rate = FRates[slot];
  // The rate covers the time since this slot's last status line, or since the start for the first
  // one. The span is kept at least 1 ms, so 500 reports over 5000 ms give rps=100.
  const std::int64_t spanMs = std::max<std::int64_t>(elapsedMs - rate.LastMs, 1);
  line += " rps=" + std::to_string(rate.Reports * 1000 / spanMs);
  // The count restarts for each status line, so each line's rate covers only its own span.
  rate.Reports = 0;
  rate.LastMs = elapsedMs;
  line += " lost=" + std::to_string(store->Lost());
  for (int k = 1; k <= kStatusChannels; ++k) {
    line += " f" + std::to_string(k) + "=" + WithoutBlanks(store->GetTextModeString(tmFreqAbs, k));
  }
  const int lastTau = store->GetAllanLastTau(amFreq);
  // A negative last tau means no Allan values yet, and the line ends after the frequencies.
  if (lastTau < 0) return line;
  const std::vector<std::string> captions =
      TauCaptions(store->GetAllanTauCaption(amFreq, kTauCaptionWidth));
  const std::vector<double> values = store->GetAllanTextValues(amFreq, 1);
  // The index is bounded by lastTau and by both list lengths, so a short caption or value list
  // just shortens the output.
  for (int t = 0; t <= lastTau && static_cast<std::size_t>(t) < captions.size() &&
                  static_cast<std::size_t>(t) < values.size();
       ++t) {
    line += " adev@" + captions[static_cast<std::size_t>(t)] + "=" +
            FormatGeneral(values[static_cast<std::size_t>(t)]);
  }
  return line;
}

void THeadlessRunner::PrintMessage(const TMessageItem& item) {
  // The type letter is a string view and is printed with an explicit length because it may not end
  // in a null. A message with no source shows "-".
  std::fprintf(FErr, "%s %s %.*s %d %s (%d)\n", FormatDateTime("hh:nn:ss", item.Time).c_str(),
               item.sIndex < 0 ? "-" : MessageSourceLetter(item.sIndex).c_str(),
               static_cast<int>(MsgTypeLetter(item.MsgType).size()),
               MsgTypeLetter(item.MsgType).data(), item.Code, item.Text.c_str(), item.Count);
}

void THeadlessRunner::PrintLogFiles() {
  TZYN_MultiSampler& sampler = FCore->Sampler();
  // Only definition slots that have a file name produce a line.
  for (int d = 0; d < sampler.DefinitionSlots(); ++d) {
    const std::string name = sampler.GetFileName(d);
    if (!name.empty()) std::fprintf(FOut, "log file: %s\n", name.c_str());
  }
}

}  // namespace zyn
