#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/ZYN_SensorDevice.h"

namespace zyn::test {

// A sensor device without hardware whose connection, reports and errors the test scripts.
// GenerateData delivers the queued reports one per call, then repeats the last one.
class FakeSensorDevice final : public TZYN_BaseSensorDevice {
 public:
  // Channels 1 and 2 temperature, channel 3 humidity, unless a layout is given.
  static TSensorDeviceLayout DefaultLayout();

  FakeSensorDevice(TSensorDeviceKind kind, int id, const Clock& clock,
                   std::shared_ptr<TQV_Event> receiveEvent,
                   TSensorDeviceLayout layout = DefaultLayout());
  ~FakeSensorDevice() override;

  // The next open fails with this text; empty lets it succeed.
  void FailNextOpen(std::string errorText);
  void QueueReport(std::vector<double> values);
  // Hands a report to the receive buffer at once, as a worker would.
  void Deliver(std::vector<double> values);
  // Raises a device error as the worker would.
  void RaiseError(int code, std::string text);
  // The module answers again after an outage: the next TakeAnswersReturned is true.
  void AnswersReturned() { FAnswersReturned.store(true); }
  bool TakeAnswersReturned() override { return FAnswersReturned.exchange(false); }

  std::vector<std::string> OpenedAddresses() const;
  int DisconnectCount() const;

  void GenerateData() override;

 protected:
  bool ConnectDevice(std::string_view address, std::string& errorText) override;
  void DisconnectDevice() override;

 private:
  mutable std::mutex FLock;
  std::string FOpenError;
  std::vector<std::vector<double>> FReports;
  std::size_t FNextReport = 0;
  std::vector<std::string> FOpened;
  int FDisconnects = 0;
  std::atomic<bool> FAnswersReturned{false};
};

}  // namespace zyn::test
