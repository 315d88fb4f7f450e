/*
 * Maps each sensor kind to a creator function held in an array indexed by the kind's enum value,
 * with the demo creator registered at construction. CreateDevice checks the parsed open string and
 * then the creator, and reports either failure in errorText.
 */
#include "sensors/SensorDeviceFactory.h"

#include <utility>

namespace zyn {

namespace {

struct TSensorKindName {
  TSensorDeviceKind Kind;
  const char* Name;
};

constexpr std::array<TSensorKindName, 3> kSensorKindNames = {{
    {TSensorDeviceKind::Demo, "demo sensor"},
    {TSensorDeviceKind::Snmp, "SNMP sensor"},
    {TSensorDeviceKind::LabJack, "LabJack"},
}};

// The enum value is the slot: Demo 0, Snmp 1, LabJack 2, matching the order of kSensorKindNames
// and FCreators.
std::size_t SensorKindSlot(TSensorDeviceKind kind) {
  return static_cast<std::size_t>(kind);
}

// Rejects a kind cast from an out-of-range number such as 3, which would otherwise index past the
// arrays.
bool IsKnownSensorKind(TSensorDeviceKind kind) {
  return SensorKindSlot(kind) < kSensorKindNames.size();
}

std::unique_ptr<TZYN_BaseSensorDevice> CreateDemoSensorDevice(const TSensorDeviceContext& context) {
  // A missing clock or event in the context falls back to the system clock and the named receive
  // event.
  const Clock& clock = context.DeviceClock ? *context.DeviceClock : SystemClock();
  auto event = context.ReceiveEvent ? context.ReceiveEvent : NamedEvent("BaseReceiveEvent");
  return std::make_unique<TZYN_DemoSensorDevice>(context.Id, clock, std::move(event));
}

}  // namespace

TSensorDeviceFactory::TSensorDeviceFactory() {
  SetCreator(TSensorDeviceKind::Demo, CreateDemoSensorDevice);
}

void TSensorDeviceFactory::SetCreator(TSensorDeviceKind kind, TSensorDeviceCreator creator) {
  // Unknown kinds are ignored without any report.
  if (!IsKnownSensorKind(kind)) return;
  FCreators[SensorKindSlot(kind)] = std::move(creator);
}

bool TSensorDeviceFactory::HasCreator(TSensorDeviceKind kind) const {
  return IsKnownSensorKind(kind) && static_cast<bool>(FCreators[SensorKindSlot(kind)]);
}

std::unique_ptr<TZYN_BaseSensorDevice> TSensorDeviceFactory::CreateDevice(
    const TSensorOpenString& openString, const TSensorDeviceContext& context,
    std::string& errorText) const {
  // Cleared first so that a successful call leaves no text from an earlier one.
  errorText.clear();
  if (!openString.Valid()) {
    errorText = openString.Error;
    return nullptr;
  }
  if (!HasCreator(openString.Kind)) {
    errorText = "No " + SensorDeviceKindName(openString.Kind) + " devices available";
    return nullptr;
  }
  auto device = FCreators[SensorKindSlot(openString.Kind)](context);
  // A creator may return nothing; the caller then gets nullptr together with this text.
  if (!device)
    errorText = "Could not create the " + SensorDeviceKindName(openString.Kind) + " device";
  return device;
}

std::string SensorDeviceKindName(TSensorDeviceKind kind) {
  for (const auto& entry : kSensorKindNames) {
    if (entry.Kind == kind) return entry.Name;
  }
  return "unknown sensor";
}

}  // namespace zyn
