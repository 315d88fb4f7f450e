/*
 * Checks written counter logs byte for byte against golden files beside this source. Each test
 * adds sessions to the sampler fixture and gives the engine a definition built from Config and
 * Part. It then feeds report strings, warnings, timestamps or sync times and advances the fake
 * clock between reports. The log file named by the engine is read back and compared whole. One
 * test changes number and time options, so it rebuilds the engine before any session or definition
 * is added.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "logging/SamplerFixture.h"

namespace zyn {
namespace {

using test::Config;
using test::Part;

// One bit per type number: {0, 1} gives 0x3.
constexpr std::uint32_t Types(std::initializer_list<int> types) {
  std::uint32_t mask = 0;
  for (const int type : types) mask |= 1u << type;
  return mask;
}

// Three reports of a two-channel counter, one per second.
struct TReport {
  char Sync;
  std::vector<std::string> Phases;
  std::vector<std::string> Frequencies;
};

// The second report carries the '*' sync mark. The long fractions check that the log keeps every
// digit it was given.
const TReport kReports[] = {
    {' ',
     {"1234.56789012345", "-987.65432109876"},
     {"10000000.00001234567", "5000000.99999876543"}},
    {'*',
     {"1235.56789012399", "-986.65432109801"},
     {"10000000.00001234601", "5000000.99999876512"}},
    {' ',
     {"1236.56789012456", "-985.65432109750"},
     {"10000000.00001234588", "5000000.99999876577"}},
};

// Turns each '.' into ',' to feed the same values to a file with a comma decimal separator.
std::string WithComma(std::string text) {
  for (char& c : text) {
    if (c == '.') c = ',';
  }
  return text;
}

class CounterLogGoldenTest : public test::SamplerFixture {
 protected:
  // Resolves the golden file from this source's own folder, so the result does not depend on the
  // working directory.
  static std::string Golden(const std::string& name) {
    return test::ReadFileBytes(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
  }
  void ExpectGolden(const std::string& written, const std::string& golden) const {
    const std::string expected = Golden(golden);
    // An empty golden text would make a missing file look like a match for empty output, so it
    // fails the test first.
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(Text(written), expected) << golden;
  }
  std::shared_ptr<test::FakeSamplerSession> LabCounter(int channels = 2) {
    auto session = AddSession(0, false, 0, channels);
    session->SetFriendlyName("Lab counter");
    return session;
  }
  // All reports go to session 0 as an original, not a copy. The comma option rewrites both phase
  // and frequency texts.
  void FeedReport(int k, bool comma = false, std::string_view deviceTime = {}) {
    const TReport& report = kReports[k];
    std::vector<std::string> phases = report.Phases;
    std::vector<std::string> frequencies = report.Frequencies;
    if (comma) {
      for (auto& text : phases) text = WithComma(text);
      for (auto& text : frequencies) text = WithComma(text);
    }
    TReportStrings block = test::CounterBlock(report.Sync, phases, frequencies, {}, deviceTime);
    Engine->AddStrings(0, false, block);
  }
};

TEST_F(CounterLogGoldenTest, PhaseAndFrequencyOfTwoChannels) {
  LabCounter();
  Engine->AddDefinition(Config("run.txt", {Part(0, Types({ltPhase, ltFrequency}), {1, 2})}));
  for (int k = 0; k < 3; ++k) {
    FeedReport(k);
    Clock.AdvanceMs(1000);
  }
  ExpectGolden("run_240115_1.txt", "phase_frequency.txt");
}

TEST_F(CounterLogGoldenTest, TheSyncTimeColumn) {
  LabCounter();
  TLogDefinition definition = Config("sync.txt", {Part(0, Types({ltPhase, ltFrequency}), {1, 2})});
  // FOption adds the sync time column, filled from the time set before each report: 3723.4, 3724.4
  // and 3725.4.
  definition.FOption = true;
  Engine->AddDefinition(definition);
  for (int k = 0; k < 3; ++k) {
    Engine->SetSessionSyncTime(0, false, std::to_string(3723 + k) + ".4");
    FeedReport(k);
    Clock.AdvanceMs(1000);
  }
  ExpectGolden("sync_240115_1.txt", "sync_time.txt");
}

TEST_F(CounterLogGoldenTest, ASecondPartWithoutBlockListsExactlyItsHeaderColumns) {
  LabCounter();
  auto second = AddSession(1, false, 0, 8);
  second->SetFDICount(4);
  second->SetIntervalMs(10000);
  // The second part lists channels 2 and 5 of the eight-channel session 1 in the short-average
  // class and sends no block.
  Engine->AddDefinition(Config(
      "part.txt",
      {Part(0, Types({ltPhase, ltFrequency}), {1, 2}),
       Part(1, Types({ltAvgShort}), {2, 5}, TSamplerStringClass::sscAvgShort, false, {1, 3})}));
  FeedReport(0);
  Clock.AdvanceMs(1000);
  // Four channels only: channel 5 is missing from the slot.
  std::string average = test::ValueFields(26, {"1.1", "2.2", "3.3", "4.4"});
  Engine->AddStringAvgShort(1, false, average);
  FeedReport(1);
  Clock.AdvanceMs(1000);
  FeedReport(2);
  ExpectGolden("part_240115_1.txt", "part_without_block.txt");
}

// Mixes four parts in one file: real phases, virtual residual and frequency, the GTV copy session
// with its calibration, and a second sensor session.
TEST_F(CounterLogGoldenTest, GTVVirtualAndSensorParts) {
  auto counter = LabCounter();
  counter->SetChannelCount(TSamplerChannelKind::Virtual, 2);
  auto gtv = AddSession(0, true);
  gtv->SetFriendlyName("Lab counter");
  std::array<double, TSamplerSessionInfo::kGTVCalibrationCount> calibration{};
  calibration[0] = 1.5;
  calibration[1] = -0.25;
  calibration[2] = 1e-7;
  calibration[23] = 123456.789;
  gtv->SetGTVCalibration(calibration);
  auto sensor = AddSession(2, false, 1);
  sensor->SetFriendlyName("Climate");
  sensor->SetConnectionString("snmp:10.0.0.5");
  Engine->AddDefinition(
      Config("mixed.txt",
             {Part(0, Types({ltPhase}), {1}),
              Part(0, Types({ltVirtualPhaseResidual, ltVirtualFreqAbs}), {1, 2},
                   TSamplerStringClass::sscVirtual),
              Part(0, Types({ltGTV, ltGTVDiff}), {1, 2}, TSamplerStringClass::sscStandard, true),
              Part(2, Types({ltPhase}), {1, 2})}));
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(k + 1);
    Engine->AddTimeStamp(0, false, (k + 1) * 10);
    TReportStrings intervals;
    intervals[0] = test::ValueFields(15, {"0.00012345" + n, "-0.0000987" + n});
    intervals[1] = test::ValueFields(15, {"0.00000001" + n, "-0.0000001" + n});
    Engine->AddStrings(0, true, intervals);
    std::string climate = test::ValueFields(26, {"21.5" + n, "45.1" + n});
    Engine->AddString(2, false, climate);
    FeedReport(k);
    TReportStrings virtuals;
    virtuals[0] = "*" + test::ValueFields(26, {"0.12345" + n, "-1.54321" + n});
    virtuals[1] = test::ValueFields(22, {"10000000.0000012345" + n, "9999999.9999987654" + n});
    Engine->AddStringsVirtual(0, false, virtuals);
    Clock.AdvanceMs(1000);
  }
  ExpectGolden("mixed_240115_1.txt", "gtv_virtual_sensor.txt");
}

TEST_F(CounterLogGoldenTest, LabelFallbacksTheOldADEVTypeAndUtf8Names) {
  // Three real and two virtual channels have names, including non-ASCII UTF-8 text. The other
  // labels are not set, which exercises the fallbacks.
  auto counter = LabCounter(3);
  counter->SetChannelCount(TSamplerChannelKind::Virtual, 2);
  counter->SetChannelName(TSamplerChannelKind::Real, 1, "Ref");
  counter->SetChannelName(TSamplerChannelKind::Real, 2, "Wasserstoffmaser Nr2");
  counter->SetChannelName(TSamplerChannelKind::Real, 3, "C\u00e4sium-Normal Nr. 3 Ost");
  counter->SetChannelName(TSamplerChannelKind::Virtual, 1, "VRef");
  counter->SetChannelName(TSamplerChannelKind::Virtual, 2,
                          "\u00dc-Kombination: Maser \u2013 C\u00e4sium");
  Engine->AddDefinition(
      Config("labels.txt",
             {Part(0, Types({ltPhase, ltPhaseDiff, ltPhasePredecessor, ltADEV}), {1, 2, 3}),
              Part(0, Types({ltVirtualFreqAbs, ltVirtualPhaseDiff, ltVirtualPhasePredecessor}),
                   {1, 2}, TSamplerStringClass::sscVirtual)}));
  Engine->AddTimeStamp(0, false, 10);
  TReportStrings block;
  block[0] = "*" + test::ValueFields(26, {"11.1", "22.2", "33.3"});
  block[2] = test::ValueFields(26, {"0.0", "10.1", "20.2"});
  block[6] = test::ValueFields(26, {"0.0", "10.1", "10.1"});
  Engine->AddStrings(0, false, block);
  TReportStrings virtuals;
  virtuals[0] = "*";
  virtuals[1] = test::ValueFields(22, {"1.5", "2.5"});
  virtuals[4] = test::ValueFields(26, {"0.0", "1.0"});
  virtuals[5] = test::ValueFields(26, {"0.0", "1.0"});
  Engine->AddStringsVirtual(0, false, virtuals);
  ExpectGolden("labels_240115_1.txt", "labels.txt");
}

TEST_F(CounterLogGoldenTest, EventLinesInAFileWithoutHeader) {
  LabCounter();
  // The final false in Config is the case the test name describes, a file without header. Warning
  // and session update lines fall between reports.
  Engine->AddDefinition(Config("events.txt", {Part(0, Types({ltPhase, ltFrequency}), {1})}, false));
  FeedReport(0);
  Engine->AddWarning(0, false, "Frequency warning on channel 1, 2");
  Clock.AdvanceMs(1000);
  FeedReport(1);
  Engine->UpdateSession(0, false, 5, "Reference clock back");
  Clock.AdvanceMs(1000);
  FeedReport(2);
  ExpectGolden("events_240115_1.txt", "events_without_header.txt");
}

TEST_F(CounterLogGoldenTest, ACommaFileWithDeviceTimeInUTC) {
  Options.DecimalSeparator = ',';
  Options.TimeFormat = "YYMMDD HHNNSS,ZZZ";
  Options.TimeSourceQDM = true;
  Options.TimeZoneUTC = true;
  // Rebuilt after the options change, so the engine reads the comma separator, the time format and
  // UTC.
  MakeEngine();
  LabCounter()->SetDeviceDateTime(45306.3958333);  // 2024-01-15 09:30
  auto gtv = AddSession(0, true, 0, 1);
  std::array<double, TSamplerSessionInfo::kGTVCalibrationCount> calibration{};
  calibration[0] = 1.5;
  calibration[1] = 0.000012;
  gtv->SetGTVCalibration(calibration);
  Engine->AddDefinition(
      Config("comma.txt", {Part(0, Types({ltPhase, ltFrequency}), {1, 2}),
                           Part(0, Types({ltGTV}), {1}, TSamplerStringClass::sscStandard, true)}));
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k);
    TReportStrings intervals;
    intervals[0] = test::ValueFields(15, {"0,00012345" + n});
    Engine->AddStrings(0, true, intervals);
    // The device time string changes per report, 0930000 to 0930002, with a comma before the
    // milliseconds.
    FeedReport(k, true, "240115 09300" + n + ",000");
  }
  ExpectGolden("comma_240115_1.txt", "comma_device_time.txt");
}

}  // namespace
}  // namespace zyn
