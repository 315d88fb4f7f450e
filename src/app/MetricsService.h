#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "alarms/MsgType.h"
#include "app/MetricsEndpoint.h"
#include "app/MetricsExporter.h"

namespace zyn {

class TAppCore;
class TZYN_ReportThread;

// The monitoring view of a run: the exporter over the controller's sessions and logging engine,
// and the HTTP endpoint that serves it. Both programs own one when an address is given.
class TMetricsService {
 public:
  TMetricsService(TAppCore& core, TMetricsAddress address);
  ~TMetricsService();
  TMetricsService(const TMetricsService&) = delete;
  TMetricsService& operator=(const TMetricsService&) = delete;

  // Listens; an error text when the address cannot be served.
  std::string Start();
  // Stops serving; before the controller closes, so no scrape reads a closing store.
  void Stop();
  // "/healthz" answers "ok" while this thread runs; none (before the start) answers 503.
  void SetReportThread(const TZYN_ReportThread* thread) { FReportThread = thread; }

  // Main thread, once per display tick.
  void CountReports() { FExporter.CountReports(); }
  void CountMessage(TMsgType type) { FExporter.CountMessage(type); }

  // "http://127.0.0.1:9464/metrics" once it listens.
  std::string Url() const;
  // The port it listens on; 0 before.
  int Port() const;

 private:
  TMetricsAddress FAddress;
  TMetricsExporter FExporter;
  // Read by the endpoint's threads.
  std::atomic<const TZYN_ReportThread*> FReportThread{nullptr};
  std::unique_ptr<TMetricsEndpoint> FEndpoint;
};

}  // namespace zyn
