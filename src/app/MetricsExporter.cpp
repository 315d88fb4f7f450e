/*
 * Gathers the state that the metrics exposition reports. CountReports counts, per session slot,
 * the new reports each open session's store has taken. CountMessage tallies messages by type. Both
 * share FTracks and FMessages with Collect under FLock. Scrape calls Collect, which reads process
 * statistics, log files and a snapshot of the sessions, and turns each session into a source with
 * its up state, channels, Allan deviations and alarms. Collect also reports a removed session once
 * before resetting its slot, and the result is rendered by AppendExposition.
 */
#include "app/MetricsExporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "app/App_Sessions.h"
#include "app/ZYN_Sessions.h"
#include "base/Clock.h"
#include "data/QDM_DataManagement.h"
#include "logging/App_MultiSampler.h"
#include "platform/ProcessStats.h"

namespace zyn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSecondsPerPicosecond = 1e-12;
constexpr std::array<TAllanMode, 3> kAllanModes = {amFreq, amPhaseRes, amPhaseDiff};

// The Allan taus run 1, 2, 5, 10, 20, 50, ... samples.
double TauSamples(int t) {
  static constexpr std::array<double, 3> kSteps = {1.0, 2.0, 5.0};
  // t / 3 is integer division. For example, t = 4 gives 2 * 10 = 20 samples and t = 6 gives 1 *
  // 100 = 100.
  return kSteps[static_cast<std::size_t>(t % 3)] * std::pow(10.0, t / 3);
}

// Alarms a source raises as a whole; the clock warnings come per channel.
struct TSourceAlarm {
  std::string_view Code;
  bool (*Active)(const TSessionItem& session, const TQDM_DataManagement& store);
};

// AddAlarms tests each entry per source. The reference clock alarm can only be raised by sessions
// that are TQVSessionItem.
constexpr TSourceAlarm kSourceAlarms[] = {
    {"pll_error",
     [](const TSessionItem&, const TQDM_DataManagement& store) { return store.PLLError(); }},
    {"reference_clock_error",
     [](const TSessionItem& session, const TQDM_DataManagement&) {
       const auto* counter = dynamic_cast<const TQVSessionItem*>(&session);
       return counter != nullptr && counter->ReferenceClockError();
     }},
};

void AddChannels(const TQDM_DataManagement& store, TMetricsSource& source) {
  // The count is clamped to 0..kMaxChannels. Channels are numbered from 1, and channel k reads
  // slot k - 1 of the value arrays.
  const int count = std::clamp(store.ChannelCount(), 0, kMaxChannels);
  const TChannelValues relative = store.GetLastFrequDiffRelative(false);
  const TChannelValues phaseDiffPs = store.GetLastPhaDiffPs(false);
  for (int k = 1; k <= count; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    // The phase difference arrives in picoseconds and is exported in seconds, so 2500 ps gives
    // 2.5e-9 s.
    source.Channels.push_back(
        {k, store.GetFrequency(k), phaseDiffPs[i] * kSecondsPerPicosecond, relative[i]});
  }
}

void AddAllan(const TQDM_DataManagement& store, int intervalMs, TMetricsSource& source) {
  const int count = std::clamp(store.ChannelCount(), 0, kMaxChannels);
  for (const TAllanMode mode : kAllanModes) {
    const int lastTau = store.GetAllanLastTau(mode);
    // A negative last tau means the mode has no values yet, and all its channels are skipped.
    for (int k = 1; lastTau >= 0 && k <= count; ++k) {
      const std::vector<double> values = store.GetAllanTextValues(mode, k);
      // The loop stops at the shorter of the store's last tau and the values actually returned.
      const int taus = std::min(lastTau + 1, static_cast<int>(values.size()));
      for (int t = 0; t < taus; ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        // A zero deviation means the tau has no value yet.
        if (!(value > 0.0) || !std::isfinite(value)) continue;
        // Samples times milliseconds is a whole number: one division gives the plain decimal.
        const double tauSeconds = TauSamples(t) * intervalMs / 1000.0;
        // Example: t = 4 with a 500 ms interval gives 20 * 500 / 1000 = 10 s.
        source.Allan.push_back({k, tauSeconds, AllanModeName(mode), value});
      }
    }
  }
}

void AddAlarms(const TSessionItem& session, const TQDM_DataManagement& store,
               TMetricsSource& source) {
  for (const TSourceAlarm& alarm : kSourceAlarms) {
    if (alarm.Active(session, store)) source.ActiveAlarms.emplace_back(alarm.Code);
  }
  const int count = std::clamp(store.ChannelCount(), 0, kMaxChannels);
  for (int k = 1; k <= count; ++k) {
    if (store.HasClockAlarm(k)) source.ActiveAlarms.push_back("clock_alarm_" + std::to_string(k));
  }
}

}  // namespace

TMetricsExporter::TMetricsExporter(TMetricsInputs inputs) : FInputs(std::move(inputs)) {
  // Falls back to the system clock, so later calls dereference TheClock without checking it.
  if (FInputs.TheClock == nullptr) FInputs.TheClock = &SystemClock();
}

TMetricsExporter::TSourceTrack& TMetricsExporter::Track(int index) {
  // Slots are indexed by session index and grown on demand. Both callers skip negative indexes.
  const auto slot = static_cast<std::size_t>(std::max(index, 0));
  if (FTracks.size() <= slot) FTracks.resize(slot + 1);
  return FTracks[slot];
}

void TMetricsExporter::CountReports() {
  const std::int64_t now = FInputs.TheClock->MonotonicMs();
  const auto sessions = FInputs.Sessions->Snapshot();
  const std::lock_guard<std::mutex> guard(FLock);
  for (const auto& session : sessions) {
    if (session && session->Index() >= 0) CountSession(*session, now);
  }
}

void TMetricsExporter::CountSession(const TSessionItem& session, std::int64_t nowMs) {
  TSourceTrack& track = Track(session.Index());
  const auto store = session.DataManagement();
  const bool opened = session.DeviceOpened();
  const int x = store ? store->laufX(hsNone) : 0;
  if (opened && !track.Opened) {
    // A (re)opened source counts from zero again.
    track.Reports = 0;
    track.LastReportMs = -1;
    track.ShownDown = false;
    // LastX starts at the current position, so reports the store held before opening are not
    // counted.
    track.LastX = x;
  }
  track.Seen = true;
  track.Opened = opened;
  track.Letter = session.Letter();
  // A closed source, or one without a store, keeps its counts but adds nothing new.
  if (!opened || !store) return;
  // Masking the difference lets a position counter that wrapped round below LastX still give the
  // number of steps taken forward.
  const int fresh = (x - track.LastX) & kHistoryMask;
  if (fresh > 0) {
    track.Reports += static_cast<std::uint64_t>(fresh);
    track.LastReportMs = nowMs;
  }
  track.LastX = x;
}

void TMetricsExporter::CountMessage(TMsgType type) {
  const auto index = static_cast<std::size_t>(type);
  const std::lock_guard<std::mutex> guard(FLock);
  // A type beyond the counter array is ignored instead of counted.
  if (index < FMessages.size()) ++FMessages[index];
}

TMetricsState TMetricsExporter::Collect() {
  TMetricsState state;
  state.Version = FInputs.Version;
  const TProcessStats process = ReadProcessStats();
  state.Process = {process.ResidentMemoryBytes, process.CpuSeconds, process.StartTimeSeconds};
  AddLogFiles(state);
  const std::int64_t now = FInputs.TheClock->MonotonicMs();
  const auto sessions = FInputs.Sessions->Snapshot();
  const std::lock_guard<std::mutex> guard(FLock);
  state.Messages = FMessages;
  // Marks which slots still have a session. It grows along with FTracks, because Track can add
  // slots for new sessions.
  std::vector<bool> present(FTracks.size(), false);
  for (const auto& session : sessions) {
    if (!session || session->Index() < 0) continue;
    TSourceTrack& track = Track(session->Index());
    present.resize(FTracks.size(), false);
    present[static_cast<std::size_t>(session->Index())] = true;
    // A closed source is exported once as down and then left out until it reopens, when
    // CountSession clears ShownDown.
    if (!session->DeviceOpened()) {
      if (track.ShownDown) continue;
      track.ShownDown = true;
    }
    AddSource(*session, track, now, state);
  }
  // A removed source shows up 0 once; its slot then starts afresh.
  for (std::size_t i = 0; i < present.size(); ++i) {
    TSourceTrack& track = FTracks[i];
    if (present[i] || !track.Seen) continue;
    // A source already exported as down is not repeated; its slot is only reset.
    if (!track.ShownDown) {
      TMetricsSource gone;
      gone.Letter = track.Letter;
      gone.Name = track.Name;
      gone.Reports = track.Reports;
      gone.LastReportAgeSeconds = kNaN;
      state.Sources.push_back(std::move(gone));
    }
    track = TSourceTrack{};
  }
  return state;
}

void TMetricsExporter::AddSource(const TSessionItem& session, TSourceTrack& track,
                                 std::int64_t nowMs, TMetricsState& state) const {
  TMetricsSource source;
  source.Letter = session.Letter();
  source.Name = session.FriendlyName();
  // Without a friendly name the connection names the source; Prometheus drops empty labels.
  if (source.Name.empty()) source.Name = session.OpenString();
  track.Name = source.Name;
  track.Letter = source.Letter;
  const bool opened = session.DeviceOpened();
  const std::int64_t silenceMs =
      std::max(kMinSilenceMs, kSilentIntervals * std::int64_t{session.GetIntervalMs()});
  const bool reported = track.LastReportMs >= 0;
  source.Up = opened && reported && nowMs - track.LastReportMs <= silenceMs;
  source.Reports = track.Reports;
  source.LastReportAgeSeconds =
      reported ? static_cast<double>(nowMs - track.LastReportMs) / 1000.0 : kNaN;
  const auto store = std::dynamic_pointer_cast<TQDM_DataManagement>(session.DataManagement());
  if (store && opened) {
    // Negative Lost counts export as 0 report errors.
    source.ReportErrors = static_cast<std::uint64_t>(std::max(store->Lost(), 0));
    AddChannels(*store, source);
    // The store's own interval is used first; the session's interval is the fallback while the
    // store reports none.
    const int intervalMs = store->IntervalMs() > 0 ? store->IntervalMs() : session.GetIntervalMs();
    AddAllan(*store, intervalMs, source);
    AddAlarms(session, *store, source);
  }
  state.Sources.push_back(std::move(source));
}

void TMetricsExporter::AddLogFiles(TMetricsState& state) const {
  if (FInputs.Sampler == nullptr) return;
  const int slots = FInputs.Sampler->DefinitionSlots();
  for (int d = 0; d < slots; ++d) {
    const std::optional<TLogDefinition> definition = FInputs.Sampler->GetDefinition(d);
    if (!definition) continue;
    std::string config = definition->FFileName;
    // Two configurations writing to the same name would make one series of two.
    const bool taken =
        std::any_of(state.LogFiles.begin(), state.LogFiles.end(),
                    [&](const TMetricsLogFile& log) { return log.Config == config; });
    // Example: definitions in slots 1 and 3 that both write "a.log" give "a.log" and "a.log [3]".
    // An empty name in slot 0 gives " [0]".
    if (config.empty() || taken) config += " [" + std::to_string(d) + "]";
    state.LogFiles.push_back(
        {std::move(config), FInputs.Sampler->GetFileOpen(d), FInputs.Sampler->GetLinesWritten(d)});
  }
}

std::string TMetricsExporter::Scrape() {
  // Each scrape collects afresh and advances the track state (ShownDown, reset slots), so two
  // scrapes can differ even without new reports.
  const TMetricsState state = Collect();
  std::string text;
  AppendExposition(state, text);
  return text;
}

}  // namespace zyn
