#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QV_Event.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

using test::CapturingLogger;
using test::FakeClock;
using test::FakeDevice;
using Writes = std::vector<std::string>;

const std::string kTimestamp("\x70\x16\x00\x00\x00\x05", 6);

std::string SerialFrame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::Serial, frame);
  return frame;
}

// A Coldfire counter on a serial line: every frame is acknowledged byte by byte, and commands
// go out in place of an acknowledgement with their echo checked.
class SerialLinkTest : public testing::Test {
 protected:
  SerialLinkTest() {
    device->SetDeviceType(QV_Serial);
    device->SetPeer(ptColdfire);
    extractor = std::make_unique<TQV_ReportDevice>(device, clock);
  }

  TQV_Result Next(std::string& data) { return extractor->GetReport(data); }
  std::string Next() {
    std::string data;
    Next(data);
    return data;
  }
  Writes TakeWrites() {
    Writes writes = device->Writes();
    device->ClearWrites();
    return writes;
  }
  bool Logged(std::string_view text) const {
    return log.HasLine("TQV_ReportDevice[0]" + std::string(text));
  }

  FakeClock clock;
  CapturingLogger log{clock};
  std::shared_ptr<FakeDevice> device =
      std::make_shared<FakeDevice>(log.Id(), std::make_shared<TQV_Event>(), clock);
  std::unique_ptr<TQV_ReportDevice> extractor;
};

TEST_F(SerialLinkTest, GoodFrameIsAcknowledgedWithItsTerminator) {
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
  EXPECT_EQ(TakeWrites(), Writes{"\xBF"});
  EXPECT_TRUE(Logged("{LaBF}"));
  EXPECT_EQ(extractor->GetDeviceMs(), 500);
  EXPECT_EQ(device->ReportCounter(), 1);

  // The counter repeats the frame end when our acknowledgement got lost; another end character
  // without data is answered negatively.
  device->PushReceived("\xBF\xBD");
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(TakeWrites(), (Writes{"\xBF", "\xBC"}));
  EXPECT_TRUE(Logged("{lABF}"));
  EXPECT_TRUE(Logged("{ofBC}"));
}

struct BadFrameCase {
  const char* Name;
  std::string Bytes;
  const char* LogLine;
};

class SerialBadFrameTest : public SerialLinkTest,
                           public testing::WithParamInterface<BadFrameCase> {};

TEST_P(SerialBadFrameTest, IsNegativelyAcknowledged) {
  device->PushReceived(GetParam().Bytes);
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(TakeWrites(), Writes{"\xBE"});
  EXPECT_TRUE(Logged("{LABE}"));
  EXPECT_TRUE(Logged(GetParam().LogLine)) << GetParam().LogLine;
  // The counter sends the frame again and it is taken.
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
}

std::string WrongChecksum() {
  std::string frame = SerialFrame(kTimestamp);
  frame[1] = '\x71';
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SerialBadFrameTest,
    testing::Values(
        BadFrameCase{"CheckSum", WrongChecksum(),
                     ".SerialGetReport LEN or CHK error: LenFound=8 LenClaimed=8 ChkFound=1 "
                     "ChkClaimed=109"},
        // 261 bytes: the frame is cut at 260 and then fails its length check.
        BadFrameCase{"TooLong", "\x03" + std::string(260, '\x11') + "\xBF",
                     ".SerialGetReport too many bytes received: 261, maximal length: 260"}),
    [](const testing::TestParamInfo<BadFrameCase>& tested) { return tested.param.Name; });

TEST_F(SerialLinkTest, IllegalBEIsAFormatError) {
  device->PushReceived("\xBE");
  std::string data;
  EXPECT_EQ(Next(data), QV_Err_BadFormat);
  EXPECT_EQ(data, "SerialGetReport: received illegal $BE");
}

TEST_F(SerialLinkTest, CommandGoesByteByByteWithEchoAndIsResentAfterAMismatch) {
  ASSERT_EQ(extractor->SendCommand("\xA3\x21"), QV_No_Err);
  EXPECT_TRUE(TakeWrites().empty());  // only in place of an acknowledgement
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
  EXPECT_EQ(TakeWrites(), Writes{"\xA3"});
  EXPECT_TRUE(Logged("{CsA3}"));
  EXPECT_EQ(extractor->RxMode(), rxCommand);

  // Echo A3 22 differs: sent again from the start; echo A3 21 completes it.
  device->PushReceived("\xA3\x22\xA3\x21");
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(TakeWrites(), (Writes{"\x21", "\xA3", "\x21", "\xBF"}));
  EXPECT_TRUE(log.HasLineStartingWith("ERROR: TQV_ReportDevice[0] EchoErr->{A321}"));
  EXPECT_TRUE(Logged("{laBF}"));
  EXPECT_EQ(extractor->RxMode(), rxData);
  EXPECT_EQ(extractor->GetPendingCmdsCount(), 0);
  // The counter clears its buffer on commands with bit 7 set.
  EXPECT_TRUE(extractor->GetSerialBufferCleared());
  EXPECT_FALSE(extractor->GetSerialBufferCleared());
}

TEST_F(SerialLinkTest, CommandIsDroppedAfterThreeEchoMismatches) {
  ASSERT_EQ(extractor->SendCommand("\x21"), QV_No_Err);
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
  device->PushReceived("\x22\x22\x22");
  std::string data;
  EXPECT_EQ(Next(data), QV_WriteError);
  EXPECT_EQ(data, "ProcessCommandSerial: command dropped after 3 echo errors: 21");
  // Two resends, then the pending acknowledgement so that the counter goes on.
  EXPECT_EQ(TakeWrites(), (Writes{"\x21", "\x21", "\x21", "\xBF"}));
  EXPECT_EQ(extractor->RxMode(), rxData);
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
}

TEST_F(SerialLinkTest, CommandWithoutEchoIsResentAfterSilenceAndFinallyDropped) {
  ASSERT_EQ(extractor->SendCommand("\x21"), QV_No_Err);
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
  TakeWrites();
  std::string data;
  for (int silence = 0; silence < 2; ++silence) {
    EXPECT_EQ(Next(data), QV_No_Err);
    clock.AdvanceMs(1001);
    EXPECT_EQ(Next(data), QV_No_Err);
    EXPECT_EQ(TakeWrites(), Writes{"\x21"});
  }
  clock.AdvanceMs(1001);
  EXPECT_EQ(Next(data), QV_WriteError);
  EXPECT_EQ(TakeWrites(), Writes{"\xBF"});
}

TEST_F(SerialLinkTest, SilenceAsksForAResendOncePerSecond) {
  device->PushReceived(SerialFrame(kTimestamp).substr(0, 4));
  EXPECT_EQ(Next(), "");
  clock.AdvanceMs(1000);
  EXPECT_EQ(Next(), "");
  EXPECT_TRUE(TakeWrites().empty());
  clock.AdvanceMs(1);
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(TakeWrites(), Writes{"\xBC"});
  EXPECT_TRUE(Logged("<BC>"));
  clock.AdvanceMs(600);
  EXPECT_EQ(Next(), "");
  EXPECT_TRUE(TakeWrites().empty());
  clock.AdvanceMs(401);
  EXPECT_EQ(Next(), "");
  EXPECT_EQ(TakeWrites(), Writes{"\xBC"});
  // The partial frame was dropped: the resent frame stands on its own.
  device->PushReceived(SerialFrame(kTimestamp));
  EXPECT_EQ(Next(), kTimestamp);
}

}  // namespace
}  // namespace zyn
