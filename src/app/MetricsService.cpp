/*
 * Builds a TMetricsExporter over the controller's sessions, sampler, program version and clock,
 * and owns the HTTP endpoint serving it. Start creates the endpoint with a health check that reads
 * the atomic report-thread pointer; Stop clears that pointer before stopping the endpoint, and the
 * destructor calls Stop.
 */
#include "app/MetricsService.h"

#include <utility>

#include "app/AppCore.h"
#include "app/ZYN_ReportThread.h"
#include "base/Version.h"
#include "logging/ZYN_MultiSampler.h"

namespace zyn {

TMetricsService::TMetricsService(TAppCore& core, TMetricsAddress address)
    : FAddress(std::move(address)),
      FExporter(TMetricsInputs{&core.Sessions(), &core.Sampler(), std::string(ProgramVersion()),
                               core.TheClock()}) {}

TMetricsService::~TMetricsService() {
  Stop();
}

std::string TMetricsService::Start() {
  FEndpoint = std::make_unique<TMetricsEndpoint>(
      FExporter,
      [this] {
        const TZYN_ReportThread* thread = FReportThread.load();
        return thread != nullptr && thread->Running();
      },
      FAddress);
  const std::string error = FEndpoint->Start();
  // On failure the endpoint is dropped, so Port() returns 0 and Url() an empty string.
  if (!error.empty()) FEndpoint.reset();
  return error;
}

void TMetricsService::Stop() {
  FReportThread = nullptr;
  if (FEndpoint) FEndpoint->Stop();
}

int TMetricsService::Port() const {
  return FEndpoint ? FEndpoint->Port() : 0;
}

std::string TMetricsService::Url() const {
  if (!FEndpoint) return {};
  const std::string host =
      FAddress.Host.find(':') == std::string::npos ? FAddress.Host : "[" + FAddress.Host + "]";
  return "http://" + host + ":" + std::to_string(FEndpoint->Port()) + "/metrics";
}

}  // namespace zyn
