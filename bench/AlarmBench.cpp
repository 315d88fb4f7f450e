/*
 * Two timing benchmarks for alarm handling. The first fills 24 channel alarm definitions and times
 * CheckFrequencies while values wander inside their margins, counting heap allocations per call.
 * The second loads a notification list with eight sessions, 50 e-mail rules and enough messages to
 * reach 500 pop-up entries, then replays those same messages in a cycle so the entry count stays
 * level while NotifyMessage is timed.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "alarms/ClockAlarm.h"
#include "alarms/NotificationList.h"
#include "support/alloc/AllocationCounter.h"

namespace {

using namespace zyn;

constexpr std::size_t kChannels = 24;
constexpr int kRules = 50;
constexpr int kBigEntries = 500;

// Every channel watched, three of them reference channels, every value inside: the report
// thread's everyday case.
void BM_CheckFrequencies24(benchmark::State& state) {
  TClockAlarmDefs defs;
  for (int channel = 1; channel <= static_cast<int>(kChannels); ++channel) {
    // Each definition is read, changed and written back; channels 1 to 3 also get the reference
    // alarm.
    TClockAlarmItem item = defs.GetDefinition(channel);
    item.FAlarm = true;
    item.FRefAlarm = channel <= 3;
    defs.SetDefinition(channel, item);
  }
  std::array<double, kChannels> values{};
  values.fill(TClockAlarmItem::kDefaultFrequence);
  std::string alarm;
  std::string ok;
  // An uncounted first call, so allocations made while the alarm and ok strings first grow are not
  // charged to the loop.
  defs.CheckFrequencies(values, alarm, ok);
  const std::size_t before = test::ThreadAllocations();
  std::int64_t calls = 0;
  for (auto _ : state) {
    // Values move, but stay well inside their margin.
    values[static_cast<std::size_t>(calls) % kChannels] =
        TClockAlarmItem::kDefaultFrequence + static_cast<double>(calls / kChannels % 2) * 1e-4;
    defs.CheckFrequencies(values, alarm, ok);
    benchmark::DoNotOptimize(alarm.data());
    ++calls;
  }
  const std::size_t allocations = test::ThreadAllocations() - before;
  state.SetItemsProcessed(calls);
  // max guards against a zero divisor when the loop ran no iterations.
  state.counters["allocs_per_call"] =
      static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(calls, 1));
}
BENCHMARK(BM_CheckFrequencies24);

std::shared_ptr<TNotification> Rule(int i) {
  auto rule = std::make_shared<TNotification>();
  // Even rules notify once, odd rules always.
  rule->Notify = i % 2 == 0 ? TNotifyType::ntOnce : TNotifyType::ntAlways;
  // Rules for sessions that send nothing here: the messages are filtered, no mail is built.
  rule->SourceIndex = 4 + i % 4;
  rule->NotifyClass = static_cast<TNotifyClass>(i % kNotifyClassCount);
  // Takes catalogue entries 1 to 5 of the rule's class in turn.
  rule->Codes = {CatalogueOf(rule->NotifyClass)[1 + static_cast<std::size_t>(i) % 5].Code};
  rule->EmailAddress = "ops@lab.example";
  rule->Subject = "rule " + std::to_string(i);
  return rule;
}

TMessageItem Message(int i) {
  TMessageItem msg;
  msg.sIndex = i % 4;
  msg.MsgType = i % 3 == 0 ? TMsgType::mtWarning : TMsgType::mtError;
  // Codes run from 1000 to 1124, since kBigEntries / 4 is 125.
  msg.Code = 1000 + i % (kBigEntries / 4);
  msg.Text = "message text of the device";
  return msg;
}

// 50 e-mail rules and 500 pop-up entries; each message replaces its pop-up entry.
void BM_NotifyMessage(benchmark::State& state) {
  TNotificationList list(SystemClock(), "host");
  list.UpdateSessionList({{0, "A", "", 0},
                          {1, "B", "", 0},
                          {2, "C", "", 0},
                          {3, "D", "", 0},
                          {4, "E", "", 0},
                          {5, "F", "", 0},
                          {6, "G", "", 0},
                          {7, "H", "", 0}});
  for (int i = 0; i < kRules; ++i) list.Add(Rule(i));
  // The messages that made the pop-up entries come again, so their number stays.
  std::vector<TMessageItem> messages;
  // Stops once the list holds the 50 rules plus 500 entries; the messages sent are kept for
  // replay.
  for (int i = 0; list.Items().size() < kRules + kBigEntries; ++i) {
    messages.push_back(Message(i));
    list.NotifyMessage(messages.back());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    // Replays the recorded messages in order, wrapping at the end.
    benchmark::DoNotOptimize(list.NotifyMessage(messages[next]));
    next = (next + 1) % messages.size();
  }
  state.SetItemsProcessed(state.iterations());
  // The final list size shows whether the entry count stayed level during the run.
  state.counters["entries"] = static_cast<double>(list.Items().size());
}
BENCHMARK(BM_NotifyMessage);

}  // namespace
