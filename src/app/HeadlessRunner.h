#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/MetricsEndpoint.h"
#include "app/MetricsService.h"

namespace zyn {

struct THeadlessOptions {
  // The program folder; settings "ZYN_App.ini" and "ZYN_DebugConf.ini" live there.
  std::string Home;
  // Another settings file; "ZYN_DebugConf.ini" then lives beside it.
  std::string SettingsFile;
  std::vector<std::string> Sources;
  std::optional<int> IntervalMs;
  std::optional<std::int64_t> Seconds;
  std::int64_t StatusEverySeconds = 1;
  std::string LogDir;
  // Serves the monitoring endpoint on this address.
  std::optional<TMetricsAddress> Metrics;
};

// The exit statuses of zyn-headless.
inline constexpr int kHeadlessExitNormal = 0;
inline constexpr int kHeadlessExitFailed = 1;
inline constexpr int kHeadlessExitUsage = 2;

// The interval command of `ms`; nothing for a time that is not in the interval table.
std::optional<std::uint8_t> IntervalCommandOfMs(int ms);

// Runs the sessions of a settings file, or a quick run of the given connections, without
// windows: the display loop every 100 ms, status lines on `out`, messages on `err`, until the
// time limit, a stop request or the last session closing; then the orderly close.
class THeadlessRunner {
 public:
  static constexpr std::int64_t kTickMs = 100;

  // Waits up to the given milliseconds; true when the run is to stop.
  using TStopWait = std::function<bool(std::int64_t waitMs)>;

  THeadlessRunner(THeadlessOptions options, std::FILE* out, std::FILE* err,
                  TAppCoreOptions coreOptions = {});
  int Run(const TStopWait& stopWait);

  // The core of the run, for tests that look inside after the run; null before Run.
  TAppCore* Core() { return FCore.get(); }

 private:
  // Reports counted from the store's newest entry, every tick, so that the history ring never
  // wraps between two looks.
  struct TRate {
    int LastX = -1;
    std::int64_t Reports = 0;
    std::int64_t LastMs = 0;
  };

  int Start();
  bool StartFailed(int& status);
  void SendInterval();
  int Loop(const TStopWait& stopWait);
  bool AllClosedOnErrors() const;
  void CountReports();
  void PrintStatus(std::int64_t elapsedMs);
  std::string StatusLine(const TSessionItem& session, std::int64_t elapsedMs);
  void PrintMessage(const TMessageItem& item);
  void PrintLogFiles();
  bool StartMetrics();
  void StopMetrics();

  THeadlessOptions FOptions;
  std::FILE* const FOut;
  std::FILE* const FErr;
  TAppCoreOptions FCoreOptions;
  TNullAppUi FUi;
  std::unique_ptr<TAppCore> FCore;
  std::vector<TRate> FRates;
  std::unique_ptr<TMetricsService> FMetrics;
};

}  // namespace zyn
