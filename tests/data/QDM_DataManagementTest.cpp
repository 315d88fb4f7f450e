// The counter data store: what each kind of input line or record makes of the store, the
// pauses and resets around mode changes, the value strings for the logging engine and the TCP
// data server, the status inputs and the readers.

#include "data/QDM_DataManagement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "logging/LogTypes.h"
#include "support/FakeClockAlarmCheck.h"
#include "support/FakeSamplerSink.h"
#include "support/FakeTcpLogOutput.h"
#include "support/ReportBlocks.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::Fields;

// The header codes sent by these tests. Lines with the raw code go through RawLine and
// ExtractRawData.
constexpr std::uint16_t kPhase1s = 0x0900;
constexpr std::uint16_t kFrequency1s = 0x2900;
constexpr std::uint16_t kPhaseDiff1s = 0x4900;
constexpr std::uint16_t kRaw1ms = 0x6000;

struct Message {
  int Code;
  std::string Text;
};

// A measurement text line: the code and one 27-character field per value.
std::string TextLine(std::uint16_t code, const std::vector<std::string>& values) {
  std::string line = IntToHex(code, 4);
  for (const std::string& value : values) {
    line += ';';
    line += std::string(26 - std::min<std::size_t>(26, value.size()), ' ') + value;
  }
  return line;
}

// Each channel is "; " followed by three four-digit hex words separated by blanks, which is 16
// bytes per channel.
std::string RawLine(std::uint16_t code, const std::vector<std::array<std::uint16_t, 3>>& values) {
  std::string line = IntToHex(code, 4);
  for (const auto& v : values) {
    line += "; " + IntToHex(v[0], 4) + " " + IntToHex(v[1], 4) + " " + IntToHex(v[2], 4);
  }
  return line;
}

// Sums the sample counts over all tau entries. A result of 0 means the Allan data of that mode is
// empty or was reset.
std::int64_t AdevSamples(const TQDM_DataManagement& store, TAllanMode mode) {
  std::int64_t sum = 0;
  for (const std::int64_t count : store.GetADEVCounts(mode)) sum += count;
  return sum;
}

class QDMStoreTest : public ::testing::Test {
 protected:
  // Every test gets a fresh counter store with errors and warnings recorded, the fakes attached
  // and log strings switched on. Multi id 7 returns as the first member of the TCP lines.
  QDMStoreTest() : Store(std::make_shared<TQDM_DataManagement>(-1, 0, false)) {
    Store->SetSynchronizedNeeded(false);
    Store->SetOnError([this](int code, int, const std::string& text) {
      Errors.push_back({code, text});
    });
    Store->SetOnWarning([this](int code, int, const std::string& text) {
      Warnings.push_back({code, text});
    });
    Store->SetSamplerSink(&Sink);
    Store->SetClockAlarmCheck(&Alarm);
    Store->SetTcpLogOutput(&Tcp);
    Store->SetMultiId(7);
    Store->SetAddLogStrings(true);
  }

  // Phase lines at 1 s: channel k advances by `periods[k]` per report from `start[k]`.
  bool Phases(std::uint16_t code, const std::vector<std::string>& values, std::int64_t ms) {
    // Returns what ExtractData returns: true when the line was taken.
    return Store->ExtractData(TextLine(code, values), ms);
  }

  std::shared_ptr<TQDM_DataManagement> Store;
  test::FakeSamplerSink Sink;
  test::FakeClockAlarmCheck Alarm;
  test::FakeTcpLogOutput Tcp;
  std::vector<Message> Errors;
  std::vector<Message> Warnings;
};

TEST_F(QDMStoreTest, TextLineLengthsDecideTheChannelsOrRefuseTheLine) {
  EXPECT_TRUE(Store->ExtractData(TextLine(kFrequency1s, {"1", "2", "3", "4", "5"}), 0));
  EXPECT_EQ(Store->ChannelCount(), 5);
  EXPECT_EQ(Store->LetzterKanal(), 5);
  EXPECT_TRUE(Errors.empty());

  // 26 fields make 4 + 702 = 706 bytes; resize cuts that to 704, and the last byte is set to '1'.
  // The store keeps 648 = 24 × 27 bytes, sets 24 channels, takes the line and reports code 31.
  std::string tooLong = TextLine(kFrequency1s, std::vector<std::string>(26, "10000"));
  tooLong.resize(4 + 700, ' ');
  tooLong.back() = '1';
  EXPECT_TRUE(Store->ExtractData(tooLong, 1000));
  EXPECT_EQ(Store->ChannelCount(), 24);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 31);
  EXPECT_EQ(Errors[0].Text, "Measurement data too long! Truncated to 648 Bytes!");

  const int entries = Store->Count(hsNone);
  // The 16 bytes after the code are fewer than one 27-byte field. The line is refused as a
  // transfer error that quotes it between '%' signs, and no entry is added.
  const std::string shortLine = "2900;        10000.0";
  EXPECT_FALSE(Store->ExtractData(shortLine, 2000));
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[1].Code, 31);
  EXPECT_EQ(Errors[1].Text, "Transfer error. Data lost: %" + shortLine + "%");
  EXPECT_EQ(Store->Count(hsNone), entries);
}

TEST_F(QDMStoreTest, DuringAPLLErrorMisfitLinesAreDroppedSilently) {
  ASSERT_TRUE(Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "10000.0"}), 0));
  // With the PLL error flag set, a line that does not fit the two channels is refused without any
  // error callback, whether it has five bytes too many or one channel too few. The fitting line at
  // 3000 ms is taken, which with the first makes two entries.
  Store->SetPLLError(true);
  const std::string misfit = TextLine(kFrequency1s, {"10000.0", "10000.0"}) + "12345";
  EXPECT_FALSE(Store->ExtractData(misfit, 1000));
  EXPECT_FALSE(Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 2000));
  EXPECT_TRUE(Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "10000.0"}), 3000));
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(Store->Count(hsNone), 2);
}

TEST_F(QDMStoreTest, StatusInputsTellTheLoggingEngine) {
  // The letter C shows up in the buffer-overflow event text. Going from two channels to three
  // raises a second header change. 0x7F23 and 0x7F22 are told apart by the event each one raises.
  // Although two lines were taken, the history is empty at the end.
  Store->SetSessionLetter("C");
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "10000.0"}), 0);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "10000.0", "10000.0"}), 1000);
  Store->BufferCleared(0x7F23);
  Store->BufferCleared(0x7F22);
  Store->IncLost();
  Store->ReSync("Re-sync done");
  std::vector<std::pair<int, std::string>> events;
  for (const auto& call : Sink.CallsOf("UpdateSession")) events.emplace_back(call.What, call.Text);
  EXPECT_EQ(events,
            (std::vector<std::pair<int, std::string>>{
                {evHeaderChanged, ""},
                {evHeaderChanged, ""},
                {evEventText, "Source C One or more lines lost due to receive buffer overflow"},
                {evTransmitOverflow, ""},
                {evEventText, "Re-sync done"},
            }));
  EXPECT_EQ(Store->Lost(), 1);
  EXPECT_EQ(Store->Count(hsNone), 0);
}

TEST_F(QDMStoreTest, UnreadablePhaseRefusesTheLineAndKeepsTheState) {
  Store->SetNewHeader(kPhase1s);
  // The first phase report after the header change is skipped, so this returns false without an
  // error.
  ASSERT_FALSE(Phases(kPhase1s, {"100.5", "200.5"}, 0));  // the first phase is skipped
  ASSERT_TRUE(Phases(kPhase1s, {"10000100.5", "10000200.5"}, 1000));
  const Phase before = Store->GetPhase(2);
  // A bad digit in channel 2 refuses the whole line with error 51. Channel 1 keeps 10000100 from
  // the earlier report rather than 20000100, channel 2 is unchanged, and the entry count stays 1.
  EXPECT_FALSE(Phases(kPhase1s, {"20000100.5", "2000x200.5"}, 2000));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 51);
  EXPECT_EQ(Errors[0].Text.rfind("Internal Exception ExtractData(EQV_Exception): ", 0), 0u)
      << Errors[0].Text;
  EXPECT_EQ(Store->GetPhase(1).High, 10000100);
  EXPECT_EQ(Store->GetPhase(2).High, before.High);
  EXPECT_EQ(Store->Count(hsNone), 1);
}

TEST_F(QDMStoreTest, SwitchIntoPhaseModeSkipsOneReportThenZeroesThenMeasures) {
  // Coming from frequency mode, the first phase report is skipped and leaves no entry. The next
  // one is the zero point: it is stored with frequency and residual 0, and its eleven written
  // decimals set the channel's phase decimals. The third gives 20000005.75 - 10000005.25 =
  // 10000000.5 periods in one second, so 10000000.5 Hz.
  ASSERT_TRUE(Store->ExtractData(TextLine(kFrequency1s, {"10000.000000"}), 0));
  Store->SetNewHeader(kPhase1s);
  EXPECT_FALSE(Phases(kPhase1s, {"5.25000000000"}, 1000));
  EXPECT_EQ(Store->Count(hsNone), 0);

  ASSERT_TRUE(Phases(kPhase1s, {"10000005.25000000000"}, 2000));
  EXPECT_EQ(Store->GetFrequency(1), 0.0);
  EXPECT_EQ(Store->GetPhaseResNs(1), 0.0);
  EXPECT_EQ(Store->GetPhaseDecimals(1), 11);

  ASSERT_TRUE(Phases(kPhase1s, {"20000005.75000000000"}, 3000));
  EXPECT_DOUBLE_EQ(Store->GetFrequency(1), 10000000.5);
  // 0.5 periods ahead of 10 MHz: 50 ns.
  EXPECT_NEAR(Store->GetPhaseResNs(1), 50.0, 1e-6);
  EXPECT_EQ(Store->Count(hsNone), 2);
}

TEST_F(QDMStoreTest, FrequenciesAreClampedUnlessTheChannelIsAWBRChannel) {
  // Values are in kHz. "0" and the unreadable "abc" both come out as 4000 Hz, and 200000 kHz is
  // held at 131072000 Hz.
  ASSERT_TRUE(Store->ExtractData(TextLine(kFrequency1s, {"0", "abc", "200000"}), 0));
  EXPECT_EQ(Store->GetFrequency(1), 4000.0);
  EXPECT_EQ(Store->GetFrequency(2), 4000.0);
  EXPECT_EQ(Store->GetFrequency(3), 131072000.0);

  Store->SetNewHeader(kPhase1s);
  // wbr[1] marks channel 2. After the skipped report and the zero point, channels 1 and 2 advance
  // by 2e8 and 2e9 periods in one second. Channel 1 is held at 131072000 Hz, while channel 2 keeps
  // a value above that.
  TWBRChannels wbr{};
  wbr[1] = {true, 10.0L, 10000000.0};
  EXPECT_TRUE(Store->AddWBRData(wbr));
  Phases(kPhase1s, {"1.0", "1.0"}, 0);
  Phases(kPhase1s, {"1000.0", "1000.0"}, 1000);
  Phases(kPhase1s, {"200001000.0", "2000001000.0"}, 2000);
  EXPECT_EQ(Store->GetFrequency(1), 131072000.0);
  EXPECT_GT(Store->GetFrequency(2), 131072000.0);
}

TEST_F(QDMStoreTest, NominalFrequencyComesFromTheFirstFrequencyAndOnlyAChangeResetsAllan) {
  const auto freq = [&](std::int64_t ms, const char* khz) {
    return Store->ExtractData(TextLine(kFrequency1s, {khz}), ms);
  };
  // Without a user value, channel 1's nominal frequency comes from its first frequency: 10000 kHz
  // = 10 MHz. 10000.000001 kHz is 0.001 Hz above that, so the relative frequency is 0.001 / 1e7 =
  // 1e-10.
  freq(0, "10000.000000");
  EXPECT_EQ(Store->GetNomFreq(1), 10000000.0);
  EXPECT_EQ(Store->GetNomFreqUser(1), 0.0);
  freq(1000, "10000.000001");
  EXPECT_NEAR(Store->GetFrequencyRelative(1), 1e-10, 1e-15);
  for (int i = 2; i < 6; ++i) freq(i * 1000, i % 2 ? "10000.000001" : "10000.000002");
  const auto counts = Store->GetADEVCounts(amFreq);
  ASSERT_GT(AdevSamples(*Store, amFreq), 0);

  // Setting the nominal frequency the channel already has records it as the user value and leaves
  // the Allan counts alone. NaN, negative, zero and infinite values are ignored.
  Store->SetNomFreq(1, 10000000.0);
  EXPECT_EQ(Store->GetADEVCounts(amFreq), counts);
  EXPECT_EQ(Store->GetNomFreqUser(1), 10000000.0);
  for (const double ignored : {std::nan(""), -5.0, 0.0, std::numeric_limits<double>::infinity()}) {
    Store->SetNomFreq(1, ignored);
    EXPECT_EQ(Store->GetNomFreq(1), 10000000.0);
  }
  EXPECT_EQ(Store->GetADEVCounts(amFreq), counts);

  // Between BeginUpdate and EndUpdate a real change is held back, so the counts stay as they were.
  // EndUpdate then resets the Allan data to 0 samples.
  Store->BeginUpdate();
  Store->SetNomFreq(1, 10000000.5);
  EXPECT_EQ(Store->GetADEVCounts(amFreq), counts);
  Store->EndUpdate();
  EXPECT_EQ(AdevSamples(*Store, amFreq), 0);
}

TEST_F(QDMStoreTest, PhaseDifferenceModesEndThePhasePauseOnceEveryDifferenceIsThere) {
  // Phase-difference mode needs nominal frequencies for all three channels. The first report adds
  // no Allan sample; the four after it add phase-difference samples but none for frequency.
  // Channel 2's difference to channel 1 is 0.25, so channel 3's difference to its predecessor is
  // its difference to channel 1 less 0.25.
  Store->SetNomFreq(1, 10e6);
  Store->SetNomFreq(2, 10e6);
  Store->SetNomFreq(3, 10e6);
  Store->SetNewHeader(kPhaseDiff1s);
  Phases(kPhaseDiff1s, {"0.0", "0.0", "0.5"}, 0);
  EXPECT_EQ(AdevSamples(*Store, amPhaseDiff), 0);
  for (int i = 1; i <= 4; ++i) {
    Phases(kPhaseDiff1s, {"0.0", "0.25", "0." + std::to_string(5 + i)}, i * 1000);
  }
  EXPECT_GT(AdevSamples(*Store, amPhaseDiff), 0);
  EXPECT_EQ(AdevSamples(*Store, amFreq), 0);
  EXPECT_NEAR(Store->GetPhasePreDiff(3).ToDouble(), Store->GetPhaseDiff(3).ToDouble() - 0.25,
              1e-12);
  EXPECT_EQ(Store->CheckAllanMode(amFreq), "No Frequency values for Phase Difference report modes");
}

TEST_F(QDMStoreTest, RecordsWithoutChannelsOrGateTimeLeaveNoEntry) {
  // A record with no channels is refused with a transfer error that quotes the record's debug
  // string.
  TQV_ReportStruct empty;
  empty.SetDoubles(kFrequency1s, 0, TQV_Doubles{});
  EXPECT_FALSE(Store->ExtractReport(empty));
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 31);
  EXPECT_EQ(Errors[0].Text, "Transfer error. Data lost: %" + empty.ToDbgString() + "%");

  // A line with code 0x2F00 is refused as well, and leaves no entry and no Allan tau entries.
  EXPECT_FALSE(Store->ExtractData(TextLine(0x2F00, {"10000.0"}), 0));
  EXPECT_EQ(Store->Count(hsNone), 0);
  EXPECT_EQ(Store->GetADEVCounts(amFreq).size(), 0u);

  TQV_ReportStruct frequencies;
  TQV_Doubles values{};
  values[0] = 10e6;
  values[1] = 5e6;
  // A two-channel frequency record with a device time is taken, and its 5e6 shows up unchanged on
  // channel 2.
  frequencies.SetDoubles(kFrequency1s, 2, values);
  frequencies.SetDeviceMs(1000);
  EXPECT_TRUE(Store->ExtractReport(frequencies));
  EXPECT_EQ(Store->GetFrequency(2), 5e6);
  EXPECT_EQ(Store->Count(hsNone), 1);
}

TEST_F(QDMStoreTest, BlocksCarryTheContractLayout) {
  // Virtual channel 1 is channel 1 minus channel 2, and every log type is on. The fakes are
  // cleared and the server started only before the third report, so only that report's output is
  // checked.
  Store->SetSamplerLogTypes(0xFFFFFFFF);
  TChannelFactors factors{};
  factors[0] = 1.0;
  factors[1] = -1.0;
  Store->SetVirtualFactors(1, factors);
  Store->SetQDMtimeString("10:00:01.000");
  Store->SetNomFreq(1, 10e6);
  Store->SetNomFreq(2, 5e6);
  Store->SetNewHeader(kPhase1s);
  Phases(kPhase1s, {"1.0", "1.0"}, 0);
  Phases(kPhase1s, {"10.00000000000", "20.0000000"}, 1000);
  Sink.Clear();
  Tcp.Clear();
  Store->SetLocalServerRunning(true);
  // Measured from the zero point of the second report, channel 1 advances 10000000 periods and
  // channel 2 advances 5000000.25. So channel 2's phase difference is 5000000.25 - 10000000 =
  // -4999999.75, and its 0.25 periods at 5 MHz make a 50 ns residual.
  ASSERT_TRUE(Phases(kPhase1s, {"10000010.00000000000", "5000020.2500000"}, 2000));

  const auto standard = Sink.CallsOf("AddStrings");
  ASSERT_EQ(standard.size(), 1u);
  const TReportStrings expected = test::CounterBlock({
      .Sync = "1",
      .Phases = Fields({"10000010.00000000000", "5000020.2500000"}, 26),
      .Frequencies = Fields({"10000000.00000000000", "5000000.25000000000"}, 22),
      .PhaseDiffs = Fields({"0.00000000000", "-4999999.7500000"}, 26),
      .Raw = "",
      .FDI = "",
      .Predecessors = Fields({"0.00000000000", "-4999999.7500000"}, 26),
      .Residuals = Fields({"0.00000", "50.00000"}, 26),
      .Time = "10:00:01.000",
  });
  EXPECT_EQ(standard[0].Strings, expected);

  const auto virtualBlocks = Sink.CallsOf("AddStringsVirtual");
  ASSERT_EQ(virtualBlocks.size(), 1u);
  // For the virtual channel 1 minus 2: the residual is 0 - 50 = -50 ns and the frequency is
  // 10000000 - 5000000.25 = 4999999.75 Hz. Against the nominal 10e6 - 5e6 = 5e6, the relative
  // value is -0.25 / 5e6 = -5e-8.
  EXPECT_EQ(virtualBlocks[0].Strings, test::VirtualBlock({
                                          .Sync = "1",
                                          .Residuals = Fields({"-50.00000"}, 26),
                                          .Frequencies = Fields({"4999999.75000000000"}, 22),
                                          .Relatives = Fields({"-5.0000000E-08"}, 22),
                                          .PhaseDiffs = Fields({"4999999.75000000000"}, 26),
                                          .Predecessors = Fields({"4999999.75000000000"}, 26),
                                          .Time = "10:00:01.000",
                                      }));

  // The first of the four TCP lines carries multi id 7, the phase block and log type 0. The others
  // have types 1, 2 and 5, and the last holds the predecessor string behind a "1".
  const auto lines = Tcp.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (test::TTcpLogLine{7, expected[0], 0}));
  EXPECT_EQ(lines[1].LogType, 1);
  EXPECT_EQ(lines[2].LogType, 2);
  EXPECT_EQ(lines[3].LogType, 5);
  EXPECT_EQ(lines[3].Text, "1" + expected[6]);
}

TEST_F(QDMStoreTest, SyncMarkersFollowTheDeviceTime) {
  Store->SetSamplerLogTypes(1u << ltFrequency);
  // 3723400 ms is given as 3723.4 s. The report at 3724000 ms starts a new whole second, sets the
  // second sync time and marks its block with "1". The report at 3724050 ms stays in that second
  // and gets "0".
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 3723400);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 3724000);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 3724050);
  const auto syncTimes = Sink.CallsOf("SetSessionSyncTime");
  ASSERT_EQ(syncTimes.size(), 2u);
  EXPECT_EQ(syncTimes[0].Text, "3723.4");
  EXPECT_EQ(syncTimes[1].Text, "3724.0");
  const auto blocks = Sink.CallsOf("AddStrings");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].Strings[0], "0");
  EXPECT_EQ(blocks[1].Strings[0], "1");
  EXPECT_EQ(blocks[2].Strings[0], "0");
}

TEST_F(QDMStoreTest, FrequencyStringIsEmptyWhileChannelOneHasNoFrequency) {
  Store->SetSamplerLogTypes(1u << ltFrequency);
  Store->SetNewHeader(kPhase1s);
  Phases(kPhase1s, {"1.0", "1.0"}, 0);
  // After the skipped report and the zero point, channel 1 has frequency 0. The block's frequency
  // string is then empty rather than a field of zeros.
  Phases(kPhase1s, {"10.0", "10.0"}, 1000);
  ASSERT_EQ(Store->GetFrequency(1), 0.0);
  const auto blocks = Sink.CallsOf("AddStrings");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Strings[1], "");
}

TEST_F(QDMStoreTest, NaNVirtualValuesGiveBlankLogFieldsAndDashesInTheWindow) {
  Store->SetSamplerLogTypes(1u << ltVirtualFreqAbs);
  TChannelFactors factors{};
  factors[1] = 1.0;
  Store->SetVirtualFactors(1, factors);
  Store->SetNomFreq(1, 10e6);
  Store->SetNomFreq(2, 10e6);
  TQV_ReportStruct report;
  TQV_ReportPhases phases{};
  // Channel 1 advances exactly 10000 periods per millisecond. Channel 2 has the same whole periods
  // plus the given fraction, so the NaN in the third report makes channel 2's frequency, and the
  // virtual channel built from it, NaN.
  const auto send = [&](std::int64_t ms, double p2) {
    phases[0].FromDouble(static_cast<double>(ms) * 10000.0);
    phases[1].High = ms * 10000;
    phases[1].Low = p2;
    report.SetPhases(kPhase1s, 2, phases);
    report.SetDeviceMs(ms);
    return Store->ExtractReport(report);
  };
  Store->SetNewHeader(kPhase1s);
  send(0, 0.0);
  send(1000, 0.0);
  send(2000, std::nan(""));
  // NaN shows as five dashes in the window and as 22 blanks in the virtual frequency log field.
  EXPECT_EQ(Store->GetTextModeVirtualString(tmFreqAbs, 1), "-----");
  const auto blocks = Sink.CallsOf("AddStringsVirtual");
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().Strings[1], std::string(22, ' '));
}

TEST_F(QDMStoreTest, ClockAlarmTextsBecomeWarningsAndLogLines) {
  Alarm.SetTexts("Channel 1 too high", "Channel 2 ok");
  Store->SetSamplerLogTypes(1u << ltFrequency);
  // The fake receives both frequencies in Hz. Its two texts come back as warnings 41 and 43, but
  // only the first text is logged as a warning.
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "5000.0"}), 0);
  ASSERT_EQ(Alarm.Checks().size(), 1u);
  EXPECT_EQ(Alarm.Checks()[0], (std::vector<double>{10e6, 5e6}));
  ASSERT_EQ(Warnings.size(), 2u);
  EXPECT_EQ(Warnings[0].Code, 41);
  EXPECT_EQ(Warnings[1].Code, 43);
  ASSERT_EQ(Sink.CallsOf("AddWarning").size(), 1u);
  EXPECT_EQ(Sink.CallsOf("AddWarning")[0].Text, "Channel 1 too high");

  // With alarm logging off, no further warning reaches the sink. HasClockAlarm follows the fake's
  // alarm channels, so it is false for channel 3, which is not among them.
  Alarm.SetLogAlarm(false);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0", "5000.0"}), 1000);
  EXPECT_EQ(Sink.CallsOf("AddWarning").size(), 1u);
  Alarm.SetAlarmChannels({2});
  EXPECT_TRUE(Store->HasClockAlarm(2));
  EXPECT_FALSE(Store->HasClockAlarm(1));
  EXPECT_FALSE(Store->HasClockAlarm(3));
}

TEST_F(QDMStoreTest, FDICardsAreLimitedAndBadCardsRefused) {
  std::string ten = "7100 ";
  for (int i = 1; i <= 10; ++i) ten += ";" + IntToHex(static_cast<std::uint64_t>(i), 8);
  // During a PLL error the cards are refused; afterwards only the first eight of the ten are kept.
  // A card with a non-hex digit refuses the whole line, and the earlier cards stay.
  Store->SetPLLError(true);
  EXPECT_FALSE(Store->AddFDI(ten));
  EXPECT_EQ(Store->FDICount(), 0);
  Store->SetPLLError(false);
  EXPECT_TRUE(Store->AddFDI(ten));
  EXPECT_EQ(Store->FDICount(), 8);
  EXPECT_EQ(Store->GetFDI(8), 8u);
  EXPECT_FALSE(Store->AddFDI("7100 ;0000000G"));
  EXPECT_EQ(Store->GetFDI(1), 1u);
  EXPECT_EQ(Store->FDICount(), 8);
}

TEST_F(QDMStoreTest, HeartbeatsChecksAndTransmitBufferAmount) {
  Store->SetExpertMode(true);
  // In expert mode the heartbeat is kept with its time: the milliseconds are grouped by dots and
  // the words are written as given.
  Store->AddHeartbeat("7EFF;00000007;00000000;00000000;00000000;00000010;00000020", 1234567);
  EXPECT_EQ(Store->HeartbeatString(),
            "1.234.567;00000007;00000000;00000000;00000000;00000010;00000020");
  EXPECT_EQ(Store->GetESPTransmitBufferAmount(4096), 4032u);
  // The counter jumps from 7 to 9, so heartbeat 8 is missing, and error 152 names both numbers.
  // The time -1 leaves the millisecond column blank.
  Store->AddHeartbeat("7EFF;00000009", -1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 152);
  EXPECT_EQ(Errors[0].Text, "Missing Heartbeat: # old=7, # new=9");
  EXPECT_EQ(Store->HeartbeatString(), "         ;00000009");

  // Counters wrap at 2^32: 0xFFFFFFFF -> 0 is one step.
  Store->AddHeartbeat("7EFF;FFFFFFFF;FFFFFF00;00000000;00000000", 0);
  Errors.clear();
  // The second word advances 0x1F4 = 500 from 0xFFFFFF00 through the wrap to 0xF4, and again to
  // 0x2E8 and 0x4DC. The third and fourth words advance 0x100 and 0x10 at 500 and 1000 ms but
  // stand still at 1500 ms, and the error then reports both as 0.
  Store->AddHeartbeat("7EFF;00000000;000000F4;00000100;00000010", 500);
  Store->AddHeartbeat("7EFF;00000001;000002E8;00000200;00000020", 1000);
  EXPECT_TRUE(Errors.empty());
  Store->AddHeartbeat("7EFF;00000002;000004DC;00000200;00000020", 1500);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Text, "Invalid count FPGA bytes/FPGA measurements: bytes=0 measurements=0");
  std::string thirteen = "7EFF";
  for (int i = 0; i < 13; ++i) thirteen += ";00000002";
  // Thirteen words are cut to twelve: a 9-character time column plus twelve fields of ';' and
  // eight hex digits, 9 characters each.
  Store->AddHeartbeat(thirteen, 1500);
  EXPECT_EQ(Store->HeartbeatString().size(), 9u + 12u * 9u);
}

TEST_F(QDMStoreTest, TimeStampsCountOnlyWholeSeconds) {
  // Before any entry there are no new time stamps. Stamp 15 is not counted and stamp 20 is, giving
  // one time entry. After two more reports, two new ones are counted from -1.
  EXPECT_EQ(Store->GetNewCountTimeStamp(-1), 0);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 0);
  Store->AddTimeStamp(15);
  EXPECT_EQ(Store->TimeCount(), 0);
  Store->AddTimeStamp(20);
  EXPECT_EQ(Store->TimeCount(), 1);
  EXPECT_EQ(Store->TimeIndex(), 1);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 1000);
  Store->ExtractData(TextLine(kFrequency1s, {"10000.0"}), 2000);
  EXPECT_EQ(Store->GetNewCountTimeStamp(-1), 2);
}

TEST_F(QDMStoreTest, ScramblerTrimReZeroesOnlyDriftsAbove25Periods) {
  constexpr std::uint16_t kTrim = kPhase1s | 0x20;
  Store->SetNewHeader(kTrim);
  Store->SetAddLogStrings(false);
  Phases(kTrim, {"0.0", "0.0", "0.0"}, 0);
  // Channel 2 drifts 26 periods, channel 3 25 periods over the ring.
  for (int n = 1; n <= kHistorySize; ++n) {
    const std::int64_t base = 10000000LL * n;
    const std::int64_t two = base + (n >= 1000 ? 26 : 0);
    const std::int64_t three = base + (n >= 1000 ? 25 : 0);
    ASSERT_TRUE(Phases(
        kTrim,
        {std::to_string(base) + ".0", std::to_string(two) + ".0", std::to_string(three) + ".0"},
        n * 1000));
  }
  // The ring has wrapped back to index 0, with channel 2's difference at 26 periods. In the next
  // report, channel 2 is above 25 and is re-zeroed to 0, while channel 3 at exactly 25 keeps its
  // difference.
  ASSERT_EQ(Store->laufX(hsNone), 0);
  EXPECT_EQ(Store->GetPhaseDiff(2).High, 26);
  Phases(kTrim, {"20490000000.0", "20490000026.0", "20490000025.0"}, 2049000);
  EXPECT_EQ(Store->GetPhaseDiff(2).ToDouble(), 0.0);
  EXPECT_EQ(Store->GetPhaseDiff(3).ToDouble(), 25.0);
}

TEST_F(QDMStoreTest, RawModeTakesOnlyCompletedIntervals) {
  Store->SetSamplerLogTypes((1u << ltPhaseDiff) | (1u << ltRawData) | (1u << ltPhaseResidual));
  Store->SetNewHeader(kRaw1ms);
  // The interval is 10 ms. Each line moves T3 of both channels by 10000, wrapping in 16 bits,
  // while T1 and T2 stay 0.
  Store->SetRawMode(10, true);
  std::uint16_t t3 = 0;
  const auto line = [&] {
    t3 = static_cast<std::uint16_t>(t3 + 10000);
    return RawLine(kRaw1ms, {{0x0000, 0x0000, t3}, {0x0000, 0x0000, t3}});
  };
  for (int ms = 0; ms < 25; ++ms) Store->ExtractRawData(line(), ms);
  // Channels are known after the first line; intervals complete at lines 10 and 20, and their
  // entries are taken by the lines after them.
  EXPECT_EQ(Store->Count(hsNone), 2);
  EXPECT_EQ(Store->IntervalMs(), 10);
  const auto special = Sink.CallsOf("AddStringsSpecial");
  // Each raw line produces one special block, 25 in all. The raw field repeats "  0000 0000 " and
  // T3 for each channel, and the residual and phase-difference fields are 52 characters, two
  // channels of 26.
  ASSERT_EQ(special.size(), 25u);
  EXPECT_EQ(special.back().Strings[3],
            "  0000 0000 " + IntToHex(t3, 4) + "  0000 0000 " + IntToHex(t3, 4));
  // Without a nominal frequency the raw residual is blank; the first entry brings one.
  EXPECT_EQ(special.front().Strings[8], std::string(52, ' '));
  EXPECT_EQ(special.back().Strings[8].size(), 52u);
  EXPECT_NE(special.back().Strings[8], std::string(52, ' '));
  EXPECT_EQ(special.back().Strings[2].size(), 52u);
  // With only raw data left in the log types, the residual field is empty.
  Store->SetSamplerLogTypes(1u << ltRawData);
  Store->ExtractRawData(line(), 25);
  EXPECT_EQ(Sink.CallsOf("AddStringsSpecial").back().Strings[8], "");

  // A new raw interval starts a new calculation: no stale entry is published.
  const int entries = Store->Count(hsNone);
  // Changing the interval to 5 ms restarts the count. The five lines at 26 to 30 ms add nothing,
  // and the line at 31 ms adds the first entry of the new interval.
  Store->SetRawMode(5, true);
  for (int ms = 26; ms < 31; ++ms) Store->ExtractRawData(line(), ms);
  EXPECT_EQ(Store->Count(hsNone), entries);
  Store->ExtractRawData(line(), 31);
  EXPECT_EQ(Store->Count(hsNone), entries + 1);
}

TEST_F(QDMStoreTest, ReadersAnswerByModeAndChannel) {
  struct ModeCase {
    std::uint16_t Code;
    std::vector<TTextModeQDM> Enabled;
    const char* FreqAllan;
    const char* ResAllan;
    const char* DiffAllan;
  };
  // For each report code: the text modes that are on, and the Allan check texts for frequency,
  // phase residual and phase difference, which are empty when that mode is allowed.
  const ModeCase cases[] = {
      {0x0900,
       {tmPhase, tmPhaseDiff, tmFreqAbs, tmFreqRel, tmPhasePredecessor, tmPhaseResiduum},
       "",
       "",
       ""},
      {0x2900,
       {tmFreqAbs, tmFreqRel},
       "",
       "Phase residual values only for report modes Phase",
       "No Phase difference values for Frequency report modes"},
      {0x4900,
       {tmPhaseDiff, tmPhasePredecessor},
       "No Frequency values for Phase Difference report modes",
       "Phase residual values only for report modes Phase",
       ""},
      {0x6000,
       {tmPhase, tmPhaseDiff, tmFreqAbs, tmFreqRel, tmPhasePredecessor, tmPhaseResiduum},
       "",
       "",
       ""},
  };
  // Before any header is set, the phase-residual check passes.
  EXPECT_EQ(Store->CheckAllanMode(amPhaseRes), "");
  for (const ModeCase& c : cases) {
    Store->SetNewHeader(c.Code);
    for (int mode = 0; mode < kTextModeQDMCount; ++mode) {
      const auto m = static_cast<TTextModeQDM>(mode);
      const bool expected = std::find(c.Enabled.begin(), c.Enabled.end(), m) != c.Enabled.end();
      EXPECT_EQ(Store->IsTextModeEnabled(m), expected) << c.Code << " " << mode;
    }
    EXPECT_EQ(Store->CheckAllanMode(amFreq), c.FreqAllan);
    EXPECT_EQ(Store->CheckAllanMode(amPhaseRes), c.ResAllan);
    EXPECT_EQ(Store->CheckAllanMode(amPhaseDiff), c.DiffAllan);
  }
  Store->SetNewHeader(0x0900);
  // \xCE\x94 is the UTF-8 Greek capital delta. Code 0x1900 switches the captions to their averaged
  // wording.
  EXPECT_EQ(Store->GetTextModeCaption(tmPhaseDiff), "Phase Difference (\xCE\x94 Chan. 1) [Pd]");
  EXPECT_EQ(Store->GetTextModeVirtualCaption(tmFreqAbs), "Frequency [Hz]");
  Store->SetNewHeader(0x1900);
  EXPECT_EQ(Store->GetTextModeCaption(tmPhasePredecessor),
            "Phase Avg. Difference (\xCE\x94 Chan. n-1) [Pd]");
  EXPECT_EQ(Store->GetTextModeCaption(tmFreqAbs), "Absolute Frequency Avg. [Hz]");
  EXPECT_EQ(TQDM_DataManagement::GetTextRawDataCaption(), "T1   T2   T3");

  Store->SetNewHeader(0x2900);
  // Frequency mode has no phase differences and phase-difference mode has no frequencies, so their
  // readers return empty vectors and these no-data texts. In phase mode channel 3 has no nominal
  // frequency. Channel 25 and a count of 0 both give empty results, while start 2046 with count 5
  // still yields five values.
  EXPECT_EQ(Store->GetPhaDiffPsNoData(1), "No phase difference value in frequency report mode");
  EXPECT_EQ(Store->GetTheoPhaseDiffPsNoData(1), "No ideal phase value in frequency report mode");
  EXPECT_TRUE(Store->GetPhaDiffPs(false, 1, 5, 0).empty());
  Store->SetNewHeader(0x4900);
  EXPECT_EQ(Store->GetFrequDiffNoData(), "No frequency value in phase difference report mode");
  EXPECT_TRUE(Store->GetFrequDiff(false, 1, 5, 0).empty());
  Store->SetNewHeader(0x0900);
  EXPECT_EQ(Store->GetPhaDiffPsNoData(3), "Nominal frequency missing");
  EXPECT_TRUE(Store->GetFrequDiff(false, 25, 5, 0).empty());
  EXPECT_TRUE(Store->GetFrequDiff(false, 1, 0, 0).empty());
  EXPECT_EQ(Store->GetFrequDiff(false, 1, 5, 2046).size(), 5u);
}

TEST_F(QDMStoreTest, TheoPhaseDiffIsEmptyWhenAnyEntryIsNaN) {
  Store->SetNewHeader(kPhase1s);
  // The zero-point report gives no frequency, so there is no nominal frequency yet and the ideal
  // phase difference is empty. Reports at 2000 and 3000 ms give 10 MHz. Entry 2 alone gives 0, but
  // entries 0 to 2 include one from before the nominal frequency, so the answer is empty.
  Phases(kPhase1s, {"1.0"}, 0);
  Phases(kPhase1s, {"10.0"}, 1000);
  EXPECT_TRUE(Store->GetTheoPhaseDiffPs(false, 1, 1, 0).empty()) << "no nominal frequency yet";
  Phases(kPhase1s, {"10000010.0"}, 2000);
  Phases(kPhase1s, {"20000010.0"}, 3000);
  EXPECT_EQ(Store->GetTheoPhaseDiffPs(false, 1, 1, 2), std::vector<double>{0.0});
  EXPECT_TRUE(Store->GetTheoPhaseDiffPs(false, 1, 3, 0).empty());
}

TEST_F(QDMStoreTest, SteadyReportPathAllocatesNothing) {
  // The fakes here are built with false, and the clock alarm is removed. Twenty reports run first
  // and are not counted. The next twenty, with every log type, the TCP server and a virtual
  // channel on, must not allocate on this thread.
  test::FakeSamplerSink countingSink(false);
  test::FakeTcpLogOutput countingTcp(false);
  Store->SetSamplerSink(&countingSink);
  Store->SetTcpLogOutput(&countingTcp);
  Store->SetClockAlarmCheck(nullptr);
  Store->SetLocalServerRunning(true);
  Store->SetSamplerLogTypes(0xFFFFFFFF);
  TChannelFactors factors{};
  factors[0] = 1.0;
  Store->SetVirtualFactors(1, factors);
  Store->SetNewHeader(kPhase1s);
  std::vector<std::string> lines;
  for (int n = 0; n < 40; ++n) {
    std::vector<std::string> values;
    for (int k = 1; k <= 24; ++k) {
      values.push_back(std::to_string(10000000LL * n + k) + ".12345678901");
    }
    lines.push_back(TextLine(kPhase1s, values));
  }
  for (int n = 0; n < 20; ++n) Store->ExtractData(lines[static_cast<std::size_t>(n)], n * 1000);
  const std::size_t before = test::ThreadAllocations();
  for (int n = 20; n < 40; ++n) Store->ExtractData(lines[static_cast<std::size_t>(n)], n * 1000);
  EXPECT_EQ(test::ThreadAllocations() - before, 0u);
  EXPECT_GT(countingSink.CallCount(), 0u);
}

}  // namespace
}  // namespace zyn
