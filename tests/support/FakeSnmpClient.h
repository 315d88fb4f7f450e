#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/SnmpClient.h"

namespace zyn::test {

// The far end of fake SNMP clients: the answers they give and the requests they saw.
class FakeSnmpAgent {
 public:
  using TResponder = std::function<TSnmpGetResult(const TSnmpGetRequest&)>;

  // One answer for the next Get; queued answers go before the responder.
  void PushResult(TSnmpGetResult result);
  // Answers every Get that finds no queued answer; without one such a Get times out.
  void SetResponder(TResponder responder);
  // While held, Gets wait (as for an agent that does not answer) until released or stopped.
  void HoldGets(bool hold);

  std::vector<TSnmpGetRequest> Requests() const;
  int GetCount() const;
  // Gets now waiting in HoldGets.
  int WaitingGets() const;

 private:
  friend class FakeSnmpClient;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TSnmpGetResult> FResults;
  TResponder FResponder;
  std::vector<TSnmpGetRequest> FRequests;
  bool FHold = false;
  int FWaiting = 0;
};

class FakeSnmpClient final : public TSnmpClient {
 public:
  explicit FakeSnmpClient(std::shared_ptr<FakeSnmpAgent> agent) : FAgent(std::move(agent)) {}
  static TSnmpClientFactory Factory(std::shared_ptr<FakeSnmpAgent> agent);

  TSnmpGetResult Get(const TSnmpGetRequest& request) override;
  void Stop() override;
  void ResetStop() override;

 private:
  const std::shared_ptr<FakeSnmpAgent> FAgent;
  bool FStopped = false;
};

// An answer with one Integer varbind per (OID, value), in the given order.
TSnmpGetResult SnmpIntegerAnswer(const std::vector<std::pair<std::string, std::int64_t>>& values);
// An answer with the given status and nothing else: TimedOut, SendFailed (with errno), ...
TSnmpGetResult SnmpFailure(TSnmpGetStatus status, long errorStatus = 0, int systemError = 0);

}  // namespace zyn::test
