// The GTV store: line lengths, the invalid marker, calibration in use and its estimate, the
// device calibration line and the strings for the logging engine and the TCP data server.

#include "data/GTV_DataManagement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "logging/LogTypes.h"
#include "support/FakeSamplerSink.h"
#include "support/FakeTcpLogOutput.h"
#include "support/ReportBlocks.h"

namespace zyn {
namespace {

using test::Fields;

// A GTV line: the code, a separator and one 14-character field per value.
std::string GTVLine(const std::vector<std::string>& values) {
  // Each value is right-aligned in 13 characters and closed by ';', so every channel takes 14
  // bytes after the 5-byte "7900;" prefix. For example, "1.00" gets 9 blanks, and three values
  // make a 5 + 42 = 47-byte line.
  std::string line = "7900;";
  for (const std::string& value : values) {
    // The min keeps the padding count from wrapping for a value longer than 13 characters. Such a
    // value is appended whole, and its field grows past 14 bytes.
    line += std::string(13 - std::min<std::size_t>(13, value.size()), ' ') + value + ";";
  }
  return line;
}

// One error callback as the fixture records it: the code and the text, with the middle argument
// dropped.
struct Message {
  int Code;
  std::string Text;
};

class GTVStoreTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh store whose errors land in Errors and whose log strings go to
  // the two fakes. The multi id 3 comes back as the first member of the expected TCP lines.
  GTVStoreTest() : Store(std::make_shared<TGTV_DataManagement>(-1, 1, true)) {
    Store->SetSynchronizedNeeded(false);
    Store->SetOnError([this](int code, int, const std::string& text) {
      Errors.push_back({code, text});
    });
    Store->SetSamplerSink(&Sink);
    Store->SetTcpLogOutput(&Tcp);
    Store->SetMultiId(3);
  }

  std::shared_ptr<TGTV_DataManagement> Store;
  test::FakeSamplerSink Sink;
  test::FakeTcpLogOutput Tcp;
  std::vector<Message> Errors;
};

TEST_F(GTVStoreTest, LineLengthGivesTheChannelsAndBadFieldsRefuseTheLine) {
  EXPECT_TRUE(Store->AddGTV(GTVLine({"1.00", "2.00", "3.00"})));
  EXPECT_EQ(Store->ChannelCount(), 3);

  // The 350 bytes after the code hold 25 slots of 14. The loop puts a '1' at offset 12 of each
  // slot, so every field reads 1. The store keeps 336 = 24 × 14 bytes, sets 24 channels, still
  // takes the line and reports code 31.
  std::string tooLong = "7900;" + std::string(350, ' ');
  for (std::size_t i = 12; i < tooLong.size() - 5; i += 14) tooLong[5 + i] = '1';
  EXPECT_TRUE(Store->AddGTV(tooLong));
  EXPECT_EQ(Store->ChannelCount(), 24);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Code, 31);
  EXPECT_EQ(Errors[0].Text, "GTV data too long! Truncated to 336 Bytes!");

  const int entries = Store->Count(hsNone);
  // A field that does not parse refuses the whole line with error 51 and adds no entry. The
  // channel count and channel 1's value of 1 from the truncated line stay as they were.
  EXPECT_FALSE(Store->AddGTV(GTVLine({"1.00", "x.00"})));
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[1].Code, 51);
  // rfind with position 0 can only match at the start, so this checks a prefix and leaves the rest
  // of the text free.
  EXPECT_EQ(Errors[1].Text.rfind("Internal Exception AddGTV(", 0), 0u) << Errors[1].Text;
  EXPECT_EQ(Store->Count(hsNone), entries);
  EXPECT_EQ(Store->ChannelCount(), 24);
  EXPECT_EQ(Store->GetGTV(1), 1.0);
}

TEST_F(GTVStoreTest, InvalidValuesKeepTheMarkerAndShowDashes) {
  // -10.00 comes back as the invalid marker -9.99, and the comma in 6,50 parses as a decimal
  // point. The difference for channel 3 is 6.50 - 4.00 = 2.50, while the invalid channel shows
  // dashes and a NaN difference.
  Store->AddGTV(GTVLine({"4.00", "-10.00", "6,50"}));
  EXPECT_EQ(Store->GetGTV(2), -9.99);
  EXPECT_EQ(Store->GetGTV(3), 6.5);
  EXPECT_EQ(Store->GetTextModeString(tmGTV, 2), "---");
  EXPECT_EQ(Store->GetTextModeString(tmGTVDiff, 3), "2.50");
  EXPECT_TRUE(std::isnan(Store->GetGTVDiff(false, 2, 0, 1)[0]));

  // Channel 1 invalid: no difference and no calibration estimate in that report.
  Store->SetAddLogStrings(true);
  // Log strings are switched on only here, so the sink sees just the next line's block. Its
  // difference column is all -9.99 because channel 1 is invalid.
  Store->SetSamplerLogTypes((1u << ltGTV) | (1u << ltGTVDiff));
  const double calibration = Store->GetCalibrateCalculated(3);
  Store->AddGTV(GTVLine({"-9.99", "5.00", "6.00"}));
  EXPECT_EQ(Store->GetCalibrateCalculated(3), calibration);
  EXPECT_EQ(Store->GetTextModeString(tmGTVDiff, 2), "---");
  EXPECT_TRUE(std::isnan(Store->GetGTVDiff(false, 3, 1, 1)[0]));
  const auto blocks = Sink.CallsOf("AddStrings");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Strings, test::GTVBlock(Fields({"-9.99", "5.00", "6.00"}, 15),
                                              Fields({"-9.99", "-9.99", "-9.99"}, 15), ""));
}

TEST_F(GTVStoreTest, CalculatedCalibrationApproachesTheOffsetByAThirtieth) {
  // The estimate follows channel 2 minus channel 1. The first offset after a start, a
  // ResetCalibrateCalculated or a Reset is taken as it is. Each later one moves the estimate a
  // thirtieth of the way: from 0, an offset of 5 gives 5/30 ≈ 0.167, and the next 5 gives 0.167 +
  // 4.833/30 ≈ 0.328.
  Store->AddGTV(GTVLine({"0.00", "5.00"}));
  EXPECT_EQ(Store->GetCalibrateCalculated(2), 5.0) << "the first offset is taken outright";
  Store->ResetCalibrateCalculated();
  Store->AddGTV(GTVLine({"0.00", "0.00"}));
  EXPECT_EQ(Store->GetCalibrateCalculated(2), 0.0);
  Store->AddGTV(GTVLine({"0.00", "5.00"}));
  EXPECT_DOUBLE_EQ(Store->GetCalibrateCalculated(2), 5.0 / 30.0);
  Store->AddGTV(GTVLine({"0.00", "5.00"}));
  EXPECT_DOUBLE_EQ(Store->GetCalibrateCalculated(2), 5.0 / 30.0 + (5.0 - 5.0 / 30.0) / 30.0);
  Store->Reset();
  EXPECT_EQ(Store->GetCalibrateCalculated(2), 0.0);
  Store->AddGTV(GTVLine({"0.00", "7.00"}));
  EXPECT_EQ(Store->GetCalibrateCalculated(2), 7.0) << "after a reset the next offset is taken";
}

TEST_F(GTVStoreTest, CalibrationInUseIsSubtractedAndOnlyAChangeResets) {
  // Channel 2's calibration of 1.5 is subtracted from its readings, so 5.00 - 1.5 = 3.5, while
  // channel 1's 9.0 reads back as 0. A changed calibration empties the history. Passing the same
  // array again returns false and keeps the entry.
  TCalibrationData calibration{};
  calibration[0] = 9.0;
  calibration[1] = 1.5;
  Store->AddGTV(GTVLine({"0.00", "5.00"}));
  EXPECT_TRUE(Store->SetCalibrationData(calibration));
  EXPECT_EQ(Store->Count(hsNone), 0);
  EXPECT_EQ(Store->GetCalibrationValues()[0], 0.0) << "channel 1 is the reference";
  Store->AddGTV(GTVLine({"0.00", "5.00"}));
  EXPECT_EQ(Store->GetGTV(2), 3.5);
  EXPECT_FALSE(Store->SetCalibrationData(calibration));
  EXPECT_EQ(Store->Count(hsNone), 1);
}

TEST_F(GTVStoreTest, DeviceCalibrationLineSkipsChannelOneAndExtraItems) {
  // The first item is skipped, and so is the value for channel 1, which stays 0; "2" and "3" land
  // in channels 2 and 3. A repeated line returns false, 26 values fill only 24 channels, and the
  // unreadable "abc" leaves channel 2 at 0.
  EXPECT_TRUE(Store->AddCalibration("x;1;2;3"));
  const TCalibrationData values = Store->GetDeviceCalibration();
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], 3.0);
  EXPECT_TRUE(Store->DeviceCalibrationSet());
  EXPECT_FALSE(Store->AddCalibration("x;1;2;3"));
  std::string longLine = "x";
  for (int i = 1; i <= 26; ++i) longLine += ";" + std::to_string(i);
  EXPECT_TRUE(Store->AddCalibration(longLine));
  EXPECT_EQ(Store->GetDeviceCalibration()[23], 24.0);
  EXPECT_TRUE(Store->AddCalibration("x;1;abc"));
  EXPECT_EQ(Store->GetDeviceCalibration()[1], 0.0);
}

TEST_F(GTVStoreTest, StringsGoToTheEngineAndTheServer) {
  // With ',' as the separator, the fields come out with decimal commas. Virtual channel 1 takes
  // factor 1 on channel 2, so its field is 3,25 and turns blank when channel 2 carries the invalid
  // marker. The difference block reads 0,00 and 3.25 - 1.00 = 2,25.
  Store->SetAddLogStrings(true);
  Store->SetLocalServerRunning(true);
  Store->SetQDMtimeString("12:00:00.000");
  Store->SetLogFormat({',', '.'});
  TChannelFactors factors{};
  factors[1] = 1.0;
  Store->SetVirtualFactors(1, factors);
  Store->AddGTV(GTVLine({"1.00", "3.25"}));
  Store->AddGTV(GTVLine({"1.00", "-9.99"}));
  const auto blocks = Sink.CallsOf("AddStrings");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Strings, test::GTVBlock(Fields({"1,00", "3,25"}, 15),
                                              Fields({"0,00", "2,25"}, 15), "12:00:00.000"));
  const auto virtualBlocks = Sink.CallsOf("AddStringsVirtual");
  ASSERT_EQ(virtualBlocks.size(), 2u);
  EXPECT_EQ(virtualBlocks[0].Strings, test::GTVVirtualBlock(Fields({"3,25"}, 15), "12:00:00.000"));
  EXPECT_EQ(virtualBlocks[1].Strings, test::GTVVirtualBlock(std::string(15, ' '), "12:00:00.000"));
  const auto lines = Tcp.Lines();
  // Two reports give four TCP lines. The first two carry multi id 3, with log type 3 for the
  // values and log type 4 for the differences.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (test::TTcpLogLine{3, Fields({"1,00", "3,25"}, 15), 3}));
  EXPECT_EQ(lines[1], (test::TTcpLogLine{3, Fields({"0,00", "2,25"}, 15), 4}));

  // The first channels and the change to one channel: a file opened before the first line
  // learns of its columns.
  Store->AddGTV(GTVLine({"1.00"}));
  EXPECT_EQ(Sink.Events(), (std::vector<int>{10, 10}));
}

TEST_F(GTVStoreTest, AveragesAndTheirTexts) {
  // Each sum is divided by the count of 4: 10/4 = 2.5 for channel 1 and 25/4 = 6.25 for channel 2.
  // The short-average string has three decimals in 26 characters and the window text has two. With
  // no long average fed, its text is dashes.
  Store->AddGTV(GTVLine({"1.00", "2.00"}));
  const double sums[] = {10.0, 25.0};
  Store->AddShort(sums, 4);
  EXPECT_EQ(Store->GetAverageShortValueString(2), Fields({"6.250"}, 26));
  EXPECT_EQ(Store->GetTextModeString(tmGTVShortAvg, 1), "2.50");
  EXPECT_EQ(Store->GetTextModeString(tmGTVLongAvg, 1), "---");
  EXPECT_EQ(Store->GetAvgShort(false, 2, 0, 1), std::vector<double>{6.25});
  EXPECT_EQ(TGTV_DataManagement::GetTextModeCaption(tmGTVShortAvg),
            "Interval Diff. Short Average [ns]");
  EXPECT_TRUE(Store->IsTextModeEnabled(tmGTVDiff));
}

}  // namespace
}  // namespace zyn
