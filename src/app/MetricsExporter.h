#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "alarms/MsgType.h"
#include "app/MetricsExposition.h"

namespace zyn {

class Clock;
class TMultiSampler;
class TSessionItem;
class TSessionList;

struct TMetricsInputs {
  TSessionList* Sessions = nullptr;
  // The log configurations; none exported when null.
  const TMultiSampler* Sampler = nullptr;
  std::string Version;
  const Clock* TheClock = nullptr;
};

// The monitoring view of a running controller. The main thread counts the reports of every
// source once per display tick (the history ring is far larger than one tick's reports); a
// scrape on any thread copies the rest out of the stores with their locked reads and formats
// it. Nothing here runs on the report thread.
class TMetricsExporter {
 public:
  // A source counts as delivering while its last report is younger than this many intervals,
  // and never less than kMinSilenceMs.
  static constexpr std::int64_t kSilentIntervals = 3;
  static constexpr std::int64_t kMinSilenceMs = 5000;

  explicit TMetricsExporter(TMetricsInputs inputs);

  // Main thread, once per display tick.
  void CountReports();
  // Any thread: one more message of the list.
  void CountMessage(TMsgType type);
  // Any thread: the state of now. A source that closed or was removed shows up 0 in one
  // scrape and is gone from the next.
  TMetricsState Collect();
  // Any thread: the exposition text of Collect().
  std::string Scrape();

 private:
  struct TSourceTrack {
    bool Seen = false;
    bool Opened = false;
    bool ShownDown = false;
    char Letter = 'A';
    std::string Name;
    int LastX = -1;
    std::uint64_t Reports = 0;
    int LostAtOpen = 0;
    std::int64_t LastReportMs = -1;
  };

  TSourceTrack& Track(int index);
  void CountSession(const TSessionItem& session, std::int64_t nowMs);
  void AddSource(const TSessionItem& session, TSourceTrack& track, std::int64_t nowMs,
                 TMetricsState& state) const;
  void AddLogFiles(TMetricsState& state) const;

  TMetricsInputs FInputs;
  std::mutex FLock;
  std::vector<TSourceTrack> FTracks;
  TMessageCounts FMessages{};
};

}  // namespace zyn
