/*
 * Gives tests a sensor device with no hardware on top of the base sensor device. The test scripts
 * the next open error and queues reports. GenerateData hands those reports to the base's
 * DeliverReport one per call, and Deliver and RaiseError inject data and errors at once. Open and
 * close calls from the base are logged under a mutex for assertions.
 */
#include "support/FakeSensorDevice.h"

#include <algorithm>
#include <utility>

namespace zyn::test {

// Three channels: two temperature and one humidity, each with its own scale entry.
TSensorDeviceLayout FakeSensorDevice::DefaultLayout() {
  TSensorDeviceLayout layout;
  layout.ChannelSignals = {kSensorSignalTemperature, kSensorSignalTemperature,
                           kSensorSignalHumidity};
  layout.Scales[0] = {22.0, 72.0, 1, 0};
  layout.Scales[1] = {50.0, 50.0, 5, 0};
  layout.Scales[2] = {5.0, 5.0, 1, -1};
  return layout;
}

FakeSensorDevice::FakeSensorDevice(TSensorDeviceKind kind, int id, const Clock& clock,
                                   std::shared_ptr<TQV_Event> receiveEvent,
                                   TSensorDeviceLayout layout)
    : TZYN_BaseSensorDevice(kind, id, std::move(layout), clock, std::move(receiveEvent)) {}

FakeSensorDevice::~FakeSensorDevice() {
  // Runs while this class's members still exist; once the base destructor runs, these overrides
  // are no longer dispatched.
  CloseConnection();
}

void FakeSensorDevice::FailNextOpen(std::string errorText) {
  std::lock_guard lock(FLock);
  FOpenError = std::move(errorText);
}

void FakeSensorDevice::QueueReport(std::vector<double> values) {
  std::lock_guard lock(FLock);
  FReports.push_back(std::move(values));
}

void FakeSensorDevice::Deliver(std::vector<double> values) {
  // Skips the queue and does not move GenerateData's position.
  DeliverReport(values);
}

void FakeSensorDevice::RaiseError(int code, std::string text) {
  SetError(code, std::move(text));
}

std::vector<std::string> FakeSensorDevice::OpenedAddresses() const {
  std::lock_guard lock(FLock);
  return FOpened;
}

int FakeSensorDevice::DisconnectCount() const {
  std::lock_guard lock(FLock);
  return FDisconnects;
}

void FakeSensorDevice::GenerateData() {
  std::vector<double> values;
  {
    std::lock_guard lock(FLock);
    // With nothing queued, no report is delivered.
    if (FReports.empty()) return;
    // Clamps to the last report. With R0 and R1 queued, calls give R0, R1, R1 and so on; a report
    // queued after that is delivered next, because the position stopped at the old size.
    values = FReports[std::min(FNextReport, FReports.size() - 1)];
    if (FNextReport < FReports.size()) ++FNextReport;
  }
  // Delivered after the lock is released, so the base never runs while FLock is held.
  DeliverReport(values);
}

bool FakeSensorDevice::ConnectDevice(std::string_view address, std::string& errorText) {
  std::lock_guard lock(FLock);
  FOpened.emplace_back(address);
  // Takes the error so it applies to only one open; success means no error was set.
  errorText = std::exchange(FOpenError, {});
  return errorText.empty();
}

void FakeSensorDevice::DisconnectDevice() {
  std::lock_guard lock(FLock);
  ++FDisconnects;
}

}  // namespace zyn::test
