/*
 * Tests the data rate check by feeding it reports as a source item would and collecting the
 * actions it returns. Feeder owns one check, hands back the received second the check asks it to
 * keep, and counts drops and messages. A small script language makes timestamps and measurements.
 * Scripted cases pin exact messages, counter resets and the ignore window that drops repeated
 * measurements. A generated stream for every interval index and three timestamp forms checks that
 * regular data stays silent and that one lost measurement is reported. Header queries are checked
 * last.
 */
#include "source/QV_DataRateCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "device/core/QV_Header.h"
#include "support/CapturingLogger.h"

namespace zyn {
namespace {

constexpr std::uint16_t kSeconds = 0x7015;
constexpr std::uint16_t kTenths = 0x7016;
constexpr std::uint16_t kTickLine = 0x7000;

// Phase measurements of interval index 0..19; 14..19 through the interval extension bit.
constexpr std::uint16_t MeasurementCode(int index) {
  // Shift binds tighter than |, so index 6 gives 0x0600, 14 gives 0x0102 and 19 gives 0x0602.
  return static_cast<std::uint16_t>(index <= 13 ? index << 8 : (index - 13) << 8 | 0x02);
}

// Feeds reports to one check the way an item does and keeps what comes back.
class Feeder {
 public:
  // The 3 reappears in logged lines as "TSourceItem[3]".
  explicit Feeder(std::uint16_t measurementCode, int logId = -1)
      : FCode(measurementCode), FCheck(logId, 3) {}

  // 'M' a measurement, 'T' a 0x7016 tick, 'S' a 0x7015 second, 'K' the "7000;" tick line; a
  // number repeats the next letter; blanks only separate.
  void Run(std::string_view script) {
    // A count must touch its letter. A blank is also stepped, as a no-op, and clears any pending
    // count, so "9 M" feeds a single measurement.
    int repeat = 0;
    for (const char c : script) {
      if (std::isdigit(static_cast<unsigned char>(c))) {
        repeat = repeat * 10 + (c - '0');
        continue;
      }
      for (int i = 0; i < std::max(repeat, 1); ++i) Step(c);
      repeat = 0;
    }
  }

  // Value -1 is used here for reports that carry no number.
  TSourceDataRateAction Feed(std::uint16_t code, std::int64_t value = -1,
                             std::string_view text = {}) {
    TSourceDataRateInput input;
    input.Code = code;
    input.Value = value;
    input.Text = text;
    input.PackedPiece = Packed;
    input.ReceivedSec = FReceivedSec;
    input.LoopForEver = LoopForEver;
    TSourceDataRateAction action = FCheck.CountReport(input);
    // The check owns the decision to move the received second; the feeder only stores it, so the
    // next input passes it back as an item would.
    if (action.SetReceivedSec) FReceivedSec = action.ReceivedSec;
    if (action.Drop) ++Dropped;
    if (!action.Message.empty()) Messages.push_back(action.Message);
    return action;
  }

  TSourceDataRateCheck& Check() { return FCheck; }

  bool Packed = false;
  bool LoopForEver = false;
  int Dropped = 0;
  std::vector<std::string> Messages;

 private:
  void Step(char c) {
    switch (c) {
      case 'M':
        Feed(FCode);
        break;
      case 'T':
        // Pre-increment makes the first tick carry 1, and each later tick one more.
        Feed(kTenths, ++FTenths);
        break;
      case 'S':
        Feed(kSeconds, ++FSeconds);
        break;
      case 'K':
        Feed(kTickLine);
        break;
      default:
        break;
    }
  }

  std::uint16_t FCode;
  TSourceDataRateCheck FCheck;
  std::uint32_t FReceivedSec = 0;
  std::int64_t FTenths = 0;
  std::int64_t FSeconds = 0;
};

using Messages = std::vector<std::string>;

// LoopForEver defaults to false, so only the row that sets it runs in that mode.
struct ScriptCase {
  const char* Name;
  int Index;
  std::string_view Script;
  Messages Expected;
  bool LoopForEver = false;
};

// Every script starts with a timestamp, a measurement and the silent first check.
TEST(QV_DataRateCheckTest, MessagesOfTheCheck) {
  // Index 6 expects one measurement per 100 ms tick, index 3 one hundred per second, and index 12
  // one per 10 s. For 10 s intervals the message reports how many measurements came after how
  // long, in whole seconds or in milliseconds from ticks, e.g. 15 ticks as "1.5s".
  const std::vector<ScriptCase> cases = {
      {"2 per 100 ms tick", 6, "TMT MMT", {"7F22: Timestamp missing: expected 1, found 2"}},
      {"none per 100 ms tick", 6, "TMT T", {"7F22: Measurement missing: expected 1, found 0"}},
      {"regular 100 ms ticks", 6, "TMT MT MT MT", {}},
      {"99 of 100 per second",
       3,
       "SMS 99M S",
       {"7F22: Measurement missing: expected 100, found 99"}},
      {"10 s after 7 seconds",
       12,
       "SMS 6S MS",
       {"7F22: Timestamp missing: 1 measurements found after 7s"}},
      {"10 s missing", 12, "SMS 10S", {"7F22: Measurement missing: expected 1, found 0 after 10s"}},
      {"10 s after 7 ticks",
       12,
       "TMT 6T MT",
       {"7F22: Timestamp missing: 1 measurements, found after 700ms"}},
      {"10 s after 15 ticks",
       12,
       "TMT 14T MT",
       {"7F22: Timestamp missing: 1 measurements, found after 1.5s"}},
      // The next measurement on its regular schedule is no fault.
      {"10 s twice early, then regular",
       12,
       "SMS 4S MMS 9S MS",
       {"7F22: Timestamp missing: 2 measurements found after 5s"}},
      // Full seconds of a tenths stream arrive as "7015;" lines between the tick lines.
      {"tick lines with full seconds",
       6,
       "KMK MS MK MK MMK",
       {"7F22: Timestamp missing: expected 1, found 2"}},
      {"first check silent", 6, "TMMT MMT", {"7F22: Timestamp missing: expected 1, found 2"}},
      {"LOOP_FOR_EVER keeps the first check", 6, "TMMT MMT T MT", {}, true},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Feeder feeder(MeasurementCode(c.Index));
    feeder.LoopForEver = c.LoopForEver;
    feeder.Run(c.Script);
    EXPECT_EQ(feeder.Messages, c.Expected);
  }
}

// The same window fault is logged once as first-check information and, on the next window, once as
// an error.
TEST(QV_DataRateCheckTest, FirstCheckIsLoggedAsInformationLaterOnesAsErrors) {
  test::CapturingLogger log;
  Feeder feeder(MeasurementCode(6), log.Id());
  feeder.Run("TMMT MMT");
  const std::string message = "7F22: Timestamp missing: expected 1, found 2";
  EXPECT_TRUE(log.HasLine("TSourceItem[3].CheckDataPerSecondCounter first check: " + message));
  EXPECT_TRUE(log.HasLine("ERROR: TSourceItem[3].CheckDataPerSecondCounter: " + message));
}

TEST(QV_DataRateCheckTest, InvalidIntervalIndexSkipsTheCheck) {
  // None of these codes is produced by MeasurementCode for 0..19, so the check must stay silent
  // however wrong the counts are.
  for (const std::uint16_t code : {0x0E00, 0x0F00, 0x0002, 0x0702, 0x8E00}) {
    SCOPED_TRACE(code);
    Feeder feeder(code);
    feeder.Run("TMT MMT T 3MT");
    EXPECT_TRUE(feeder.Messages.empty());
  }
}

struct ResetCase {
  std::uint16_t Code;
  std::string_view Text;
  bool Resets;
  bool ReSync;
};

// After a reset the faulty window lands in the silent first check.
TEST(QV_DataRateCheckTest, ReportCodesThatResetTheCounters) {
  // 0x7FF2 resets only with the overrun text, so the decision depends on the report text, not only
  // the code. Only 0x7F51 also asks for a resync.
  const std::vector<ResetCase> cases = {
      {0x7020, "", true, false},
      {0x7022, "Buffer cleared", true, false},
      {0x7F23, "", true, false},
      {0x7F51, "", true, true},
      {0x7FF2, "Input data overrun", true, false},
      {0x7FF2, " Scrambler in use!\r\n", false, false},
      {0x7001, "Version", false, false},
      {0x7900, "", false, false},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Code) + " " + std::string(c.Text));
    Feeder feeder(MeasurementCode(6));
    feeder.Run("TMT");
    const TSourceDataRateAction action = feeder.Feed(c.Code, -1, c.Text);
    EXPECT_EQ(action.CountersReset, c.Resets);
    EXPECT_EQ(action.ReSync, c.ReSync);
    EXPECT_FALSE(action.Drop);
    feeder.Run("MMT");
    // Without a reset the two measurements in one tick produce the usual message; with one they
    // fall into the silent first check.
    EXPECT_EQ(feeder.Messages.empty(), c.Resets);
  }
}

// After the tick-line stream, StartConnection must drop that form, or the second-based windows
// that follow would be judged against 100 ms ticks and report faults.
TEST(QV_DataRateCheckTest, NewConnectionForgetsTheTenthsStream) {
  Feeder feeder(MeasurementCode(9));
  feeder.Run("KMK");
  feeder.Check().StartConnection();
  feeder.Run("SMS MS MS");
  EXPECT_TRUE(feeder.Messages.empty());
}

struct IgnoreCase {
  const char* Name;
  std::uint16_t Code;
  bool ClearBuffer;
  std::int64_t Second;
  bool Packed;
  int Dropped;
  Messages Expected;
};

// Index 6 with seconds: 10 measurements per second. 4 arrive, then the device announces that it
// sends its current second again: those 4 come again and disappear, the window stays whole.
TEST(QV_DataRateCheckTest, IgnoreWindowDropsTheRepeatedMeasurements) {
  // With second 2 (the current one) the next 4 measurements are dropped and 6 counted, making 10.
  // With second 1 nothing is dropped, so all 14 are counted.
  const std::vector<IgnoreCase> cases = {
      {"7114 of the current second", 0x7114, false, 2, false, 4, {}},
      {"7115 of the current second", 0x7115, false, 2, false, 4, {}},
      {"packed pieces", 0x7114, false, 2, true, 4, {}},
      {"after the buffer was cleared", 0x7114, true, 2, false, 4, {}},
      {"another second",
       0x7114,
       false,
       1,
       false,
       0,
       {"7F22: Timestamp missing: expected 10, found 14"}},
  };
  for (const IgnoreCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Feeder feeder(MeasurementCode(6));
    feeder.Run("SMS 4M");
    if (c.ClearBuffer) {
      feeder.Check().ReceiveBufferCleared();
      feeder.Feed(0x7022);
    }
    // The announcement itself is dropped, which is why Dropped is zeroed before the repeated
    // measurements arrive.
    const TSourceDataRateAction announce = feeder.Feed(c.Code, c.Second);
    EXPECT_TRUE(announce.Drop);
    feeder.Dropped = 0;
    feeder.Packed = c.Packed;
    feeder.Run("10M");
    EXPECT_EQ(feeder.Dropped, c.Dropped);
    // The ignore count must be used up after the 10 measurements, or later measurements of the
    // window would be dropped too.
    EXPECT_EQ(feeder.Check().IgnoreCount(), 0);
    feeder.Run("S");
    EXPECT_EQ(feeder.Messages, c.Expected);
  }
}

enum class StreamForm { Tenths, TickLines, Seconds };

const char* FormName(StreamForm form) {
  constexpr const char* kNames[] = {"Tenths", "TickLines", "Seconds"};
  // The array order must match the enumerators of StreamForm, since the enum value indexes it.
  return kNames[static_cast<int>(form)];
}

// gtest prints parameter values through this overload, so failures name the form instead of a raw
// number.
void PrintTo(StreamForm form, std::ostream* out) {
  *out << FormName(form);
}

// The order of the simulated counter: at each moment its timestamp first, then the measurement
// due then. It starts at 1 s and switches to `index` with a header change at a moment both
// intervals share, runs at least 3 intervals and 3 s, and ends with the timestamp that closes
// the last window.
std::vector<TSourceDataRateInput> SimulatedStream(int index, StreamForm form) {
  // Example for index 6 (100 ms) with Seconds: period 1000, switchCycle 1000, switchAt 3000,
  // endCycle 1000, runMs 3000, stopAt 3000 + 3000 + 1000 = 7000, and step 100.
  constexpr std::int64_t kStartMs = 1000;
  const std::int64_t period = form == StreamForm::Seconds ? 1000 : 100;
  const std::int64_t interval = TQVHeader(MeasurementCode(index)).GateTime();
  const std::int64_t switchCycle = std::lcm(kStartMs, interval);
  // Rounds 3000 up to the next multiple of switchCycle, the first moment at or after 3 s that both
  // the 1 s start and the new interval hit.
  const std::int64_t switchAt = (3000 + switchCycle - 1) / switchCycle * switchCycle;
  const std::int64_t endCycle = std::lcm(interval, period);
  const std::int64_t runMs = std::max<std::int64_t>(3 * interval, 3000);
  // Rounding the run up to endCycle makes the last window end where a timestamp and a measurement
  // meet. The extra period adds the timestamp that closes it.
  const std::int64_t stopAt = switchAt + (runMs + endCycle - 1) / endCycle * endCycle + period;
  // The step divides every period in play, so no timestamp or measurement moment is skipped.
  const std::int64_t step = std::gcd(std::gcd(period, interval), kStartMs);
  std::vector<TSourceDataRateInput> stream;
  auto add = [&stream](std::uint16_t code, std::int64_t value) {
    TSourceDataRateInput input;
    input.Code = code;
    input.Value = value;
    stream.push_back(input);
  };
  for (std::int64_t ms = step; ms <= stopAt; ms += step) {
    if (ms % period == 0) {
      if (form == StreamForm::Tenths) {
        add(kTenths, ms / 100);
      } else if (form == StreamForm::Seconds || ms % 1000 == 0) {
        add(kSeconds, ms / 1000);
      } else {
        add(kTickLine, -1);
      }
    }
    // The closing moment gets only its timestamp, no measurement.
    if (ms == stopAt) break;
    // switchAt still counts as before, so the old measurement comes first and the 0x7020 reset
    // follows it, putting the new interval's first window into the silent first check.
    const bool before = ms <= switchAt;
    if (ms % (before ? kStartMs : interval) == 0) add(MeasurementCode(before ? 9 : index), -1);
    if (ms == switchAt) add(0x7020, -1);
  }
  return stream;
}

Messages Replay(const std::vector<TSourceDataRateInput>& stream) {
  // Code 0 is only the feeder's own measurement code and unused by Replay, which feeds each report
  // with its own code.
  Feeder feeder(0);
  for (const TSourceDataRateInput& input : stream) feeder.Feed(input.Code, input.Value);
  return feeder.Messages;
}

class SimulatedStreamTest : public ::testing::TestWithParam<std::tuple<int, StreamForm>> {};

// A regular stream gives no message; the same stream without its last measurement gives one,
// which shows that the checks ran with the right expected counts.
TEST_P(SimulatedStreamTest, RegularStreamIsSilentAndOneLostMeasurementIsReported) {
  const auto [index, form] = GetParam();
  std::vector<TSourceDataRateInput> stream = SimulatedStream(index, form);
  EXPECT_EQ(Replay(stream), Messages{});

  // Codes below 0x7000 are measurements here. The reverse search finds the last one, and
  // next(last).base() turns it into a forward iterator to that same element.
  const auto last = std::find_if(stream.rbegin(), stream.rend(),
                                 [](const auto& input) { return input.Code < 0x7000; });
  ASSERT_NE(last, stream.rend());
  stream.erase(std::next(last).base());
  const Messages messages = Replay(stream);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].starts_with("7F22: Measurement missing: expected ")) << messages[0];
}

std::string StreamName(const ::testing::TestParamInfo<std::tuple<int, StreamForm>>& info) {
  return "Index" + std::to_string(std::get<0>(info.param)) + "_" +
         FormName(std::get<1>(info.param));
}

// Range(0, 20) covers indexes 0 to 19, each with all three stream forms.
INSTANTIATE_TEST_SUITE_P(EveryInterval, SimulatedStreamTest,
                         ::testing::Combine(::testing::Range(0, 20),
                                            ::testing::Values(StreamForm::Tenths,
                                                              StreamForm::TickLines,
                                                              StreamForm::Seconds)),
                         StreamName);

struct HeaderCase {
  std::uint16_t Code;
  std::int64_t HeaderMs;
  bool Average;
  bool TimestampOrQDM;
};

TEST(QV_DataRateCheckTest, HeaderQueries) {
  const std::vector<HeaderCase> cases = {
      {0x0600, 100, false, true},  {0x8600, 100, false, true},   {0x1C00, 10000, true, true},
      {0x3102, 50000, true, true}, {0x5702, 0, true, true},      {0x2E00, 0, false, true},
      {kSeconds, 0, false, true},  {kTenths, 0, false, true},    {0x7114, 0, false, true},
      {0x7115, 0, false, true},    {kTickLine, 0, false, false}, {0x7020, 0, false, false},
      {0x7F22, 0, false, false},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.Code);
    Feeder feeder(0);
    // One report with value 1 sets the header that the three queries read back.
    feeder.Feed(c.Code, 1);
    EXPECT_EQ(feeder.Check().GetHeaderMs(), c.HeaderMs);
    EXPECT_EQ(feeder.Check().HeaderIsAverage(), c.Average);
    EXPECT_EQ(feeder.Check().HeaderIsTimestampOrQDM(), c.TimestampOrQDM);
  }
}

}  // namespace
}  // namespace zyn
