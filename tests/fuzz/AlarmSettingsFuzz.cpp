// Reads arbitrary "key=value" lines as the settings of clock warnings, sensor warnings and
// notifications, and every value as a recipient list. What one reading saves must read back to
// the same saved lines, and a recipient list holds only valid addresses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/ClockAlarm.h"
#include "alarms/MailMessage.h"
#include "alarms/NotificationList.h"
#include "alarms/SensorAlarmCheck.h"
#include "base/App_Settings.h"

namespace {

constexpr std::string_view kPrefix = "Session_0_";

void Require(bool condition) {
  if (!condition) std::abort();
}

void CheckRecipients(std::string_view text) {
  const zyn::TRecipientList list = zyn::ParseRecipients(text);
  Require(list.Error.empty() != list.Addresses.empty());
  for (const std::string& address : list.Addresses) Require(zyn::IsValidEmailAddress(address));
}

// Reads everything from `source` and saves it into a fresh store of layout version 2.
std::vector<std::string> ReadAndSave(zyn::TAppSettings& source) {
  zyn::TClockAlarmDefs clock;
  clock.ReadSettings(source, kPrefix);
  zyn::TSensorAlarmCheck sensor;
  sensor.ReadSettings(source, kPrefix);
  std::array<zyn::TSensorRangeInfo, zyn::TSensorAlarmCheck::kChannels> ranges{};
  zyn::TSensorAlarmCheck::ReadRangeInfo(source, kPrefix, ranges);
  zyn::TNotificationList notifications(zyn::SystemClock(), "host");
  notifications.ReadSettings(source);

  zyn::TAppSettings saved;
  saved.SetValue("INI_Version", 2);
  clock.SaveSettings(saved, kPrefix);
  sensor.SaveSettings(saved, kPrefix);
  zyn::TSensorAlarmCheck::SaveRangeInfo(saved, kPrefix, ranges);
  notifications.SaveSettings(saved);
  return saved.Lines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zyn::TAppSettings input;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t separator = line.find('=');
    if (separator == std::string_view::npos || separator == 0) continue;
    const std::string value(line.substr(separator + 1));
    input.SetValue(line.substr(0, separator), value);
    CheckRecipients(value);
  }
  const std::vector<std::string> first = ReadAndSave(input);
  zyn::TAppSettings again;
  for (const std::string& line : first) {
    const std::size_t separator = line.find('=');
    again.SetValue(std::string_view(line).substr(0, separator), line.substr(separator + 1));
  }
  Require(ReadAndSave(again) == first);
  return 0;
}
