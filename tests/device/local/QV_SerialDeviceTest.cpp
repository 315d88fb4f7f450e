/*
 * Tests the serial device against a fake port line and a fake clock. Each test pushes peer bytes
 * into FakeSerialLine, reads or peeks through the device's extractor calls, and then checks three
 * things: the bytes written back, the detected peer type and the error texts. EspScript builds ESP
 * reports whose pointers chain, so a test can break the chain on purpose and check the resume
 * command. OpenEsp brings a device past peer detection and the hardware-feature answer, then
 * empties the buffer and the recorded writes. The ESP side runs on the device's own thread, so
 * checks on it poll with WaitUntil instead of reading state once.
 */
#include "device/local/QV_SerialDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/BigEndian.h"
#include "device/core/QV_TransmitReport.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/WaitUntil.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn {
namespace {

using test::EspLastWord;
using test::EspMeasurement;
using test::FakeClock;
using test::FakeSerialLine;
using test::FakeSerialPort;
using test::WaitUntil;
using Report = TQV_TransmitReport;

// Passed to EspNextPointer so that the script's pointers advance and wrap with the device's own
// serial pointer mask.
constexpr std::uint32_t kMask = Report::kSerialPointerMask;
const std::string kLogin("\x01\xBE", 2);
const std::string kHardFeatureRequest("\x04\x85\x45\x69\x05", 5);

// An ESP peer's stream: every report carries the pointer that follows the one before.
class EspScript {
 public:
  // The default start of 0x100 is the same pointer that kReport carries.
  explicit EspScript(std::uint32_t pointer = 0x100) : FPointer(pointer) {}

  // The report carries the current pointer and a rising FPGA counter. Advance then moves the
  // pointer on by the channel count, so consecutive calls give reports whose pointers follow each
  // other.
  std::string Measurement(int channels = 4) {
    return Advance(EspMeasurement(0x01, FFpga++, channels, EspLastWord(1, FPointer)), channels);
  }
  // The answer to the hardware-feature request.
  std::string HardFeatures(std::uint32_t word) {
    // The word is byte-swapped before it is turned into the value bytes. The answer counts as one
    // channel when the pointer moves on.
    const std::string values = BigEndianBytes32(__builtin_bswap32(word));
    return Advance(test::EspTransmitReport(Report::kTypeNvsAnswer, 'i' | 5 << 8, 0,
                                           EspLastWord(1, FPointer), values),
                   1);
  }
  // The pointer the next report will carry; the tests record it as the address from which the
  // device must resume.
  std::uint32_t Pointer() const { return FPointer; }
  // Moves the pointer as if a report had been sent without producing one. The next Measurement
  // then no longer follows the last report the device saw.
  void Skip(int channels = 4) { FPointer = test::EspNextPointer(FPointer, channels, kMask); }

 private:
  // The report was built with the old pointer, so it carries the pointer current at its creation,
  // and only the next report sees the advanced one.
  std::string Advance(std::string report, int channels) {
    FPointer = test::EspNextPointer(FPointer, channels, kMask);
    return report;
  }

  std::uint32_t FPointer;
  std::uint16_t FFpga = 0;
};

// The expected wire form of a resume command: a fixed three-byte prefix followed by the address
// appended by AppendBigEndian32.
std::string ResumeCommandOnWire(std::uint32_t address) {
  std::string cmd("\x06\x04\x73", 3);
  AppendBigEndian32(cmd, address);
  return cmd;
}

class SerialDeviceTest : public testing::Test {
 protected:
  // Every device gets a port factory bound to FLine, so pushes and recorded writes go through the
  // one line object the test inspects; event and clock are the fixture's.
  std::unique_ptr<TQV_SerialDevice> Make(std::uint32_t baud = 115200) {
    return std::make_unique<TQV_SerialDevice>(-1, baud, "/dev/ttyFAKE0", true, FEvent, 0, FClock,
                                              FakeSerialPort::Factory(FLine));
  }

  // The ASSERT inside this void helper ends only the helper on failure, so callers such as OpenEsp
  // continue after a failed open.
  void Open(bool blocking = false) {
    FDevice = Make();
    FDevice->SetBlockingIO(blocking);
    std::string error;
    ASSERT_TRUE(FDevice->OpenPort(error)) << error;
  }

  // The next `n` bytes the extractor would read; empty when they are not there.
  std::string Read(std::size_t n) {
    std::string out(n, '\0');
    if (!FDevice->ReadInto(std::span(reinterpret_cast<std::uint8_t*>(out.data()), n))) return {};
    return out;
  }

  // The same without taking them: an ESP peer's thread may fill the buffer at any moment.
  std::string Peek(std::size_t n) {
    std::string out(n, '\0');
    if (!FDevice->PeekInto(std::span(reinterpret_cast<std::uint8_t*>(out.data()), n))) return {};
    return out;
  }

  // Makes the device an ESP peer that has answered the hardware-feature request.
  void OpenEsp() {
    // A measurement as the first bytes is what makes the device decide on an ESP peer.
    Open();
    FLine->Push(FScript.Measurement());
    FDevice->CheckDeviceClosed();
    // Peek rather than Read, so the report stays in the buffer while the peer type is settled.
    Peek(1);
    ASSERT_EQ(FDevice->PeerType(), ptESP);
    // Waits until the feature word arrived and no command response is pending, because both are
    // set on the device's thread.
    FLine->Push(FScript.HardFeatures(0x11));
    ASSERT_TRUE(WaitUntil([&] { return FDevice->HardFeature32() == 0x11; }));
    ASSERT_TRUE(WaitUntil([&] { return FDevice->CmdResponse() == crt_none; }));
    // Emptying the buffer, acknowledging the clear and forgetting the login and feature-request
    // writes gives each ESP test a wire with only its own bytes.
    FDevice->ReceiveBuffer().Clear();
    FDevice->ReceiveBufferCleared();
    FLine->ClearWrites();
  }

  // The code comes back through the out parameter and the text as the result, so one call lets a
  // test check both.
  std::string TakeError(TQV_Result& code) {
    std::string text;
    code = FDevice->TakeError(text);
    return text;
  }

  FakeClock FClock;
  // Shared because the port factory holds the same line that the test pushes into and inspects.
  std::shared_ptr<FakeSerialLine> FLine = std::make_shared<FakeSerialLine>();
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
  std::unique_ptr<TQV_SerialDevice> FDevice;
  EspScript FScript;
};

// A device with a non-default baud rate names it in ToString, while an opened one shows
// PortIsOpened instead. Opening writes only the login and opens at 115200.
TEST_F(SerialDeviceTest, OpensWithLoginAndNamesOnlyAnOtherBaudRate) {
  const auto device9600 = Make(9600);
  EXPECT_EQ(device9600->ToString(), "QV_Serial: , Path=/dev/ttyFAKE0, Baud=9600");
  Open();
  EXPECT_EQ(FDevice->ToString(), "QV_Serial: , Path=/dev/ttyFAKE0, PortIsOpened");
  EXPECT_EQ(FLine->Writes(), std::vector<std::string>{kLogin});
  EXPECT_EQ(FLine->OpenedBaud(), 115200u);
  EXPECT_EQ(FDevice->PeerType(), ptUnknown);
}

TEST_F(SerialDeviceTest, AnOpenFailureNamesThePortAndAnotherUserAsSuch) {
  // EWOULDBLOCK is reported as "already in use" and EACCES with its system text; 11 and 13 are
  // those errno values on Linux.
  FLine->FailOpens(EWOULDBLOCK);
  FDevice = Make();
  std::string error;
  EXPECT_FALSE(FDevice->OpenPort(error));
  EXPECT_EQ(error, "Error open Serial Device /dev/ttyFAKE0: (11)=already in use");
  FLine->FailOpens(EACCES);
  EXPECT_FALSE(FDevice->OpenPort(error));
  EXPECT_EQ(error, "Error open Serial Device /dev/ttyFAKE0: (13)=Permission denied");
}

// Name becomes the suffix of the instantiated test name.
struct PeerCase {
  const char* Name;
  std::string Input;
  TQV_PeerType Peer;
  // The first bytes the extractor then reads (Coldfire) or finds in the buffer (ESP).
  std::string FirstBytes;
};

// A two-channel report with pointer 0x100; the ESP cases embed it behind junk bytes to check where
// the device starts the stream.
const std::string kReport = EspMeasurement(0x01, 7, 2, EspLastWord(1, 0x100));

class SerialPeerTest : public SerialDeviceTest, public testing::WithParamInterface<PeerCase> {};

// For an ESP peer, the device switches the port to blocking, its thread drops the leading junk and
// buffers the report, and the feature request follows the login. For Coldfire, the peeked byte
// itself is compared.
TEST_P(SerialPeerTest, TheFirstBytesDecideThePeer) {
  Open();
  FLine->Push(GetParam().Input);
  const std::string first = Peek(1);
  EXPECT_EQ(FDevice->PeerType(), GetParam().Peer);
  if (GetParam().Peer == ptESP) {
    EXPECT_TRUE(FDevice->PortBlocking());
    ASSERT_TRUE(WaitUntil([&] { return FDevice->GetBufferAmount() >= kReport.size(); }));
    EXPECT_EQ(FDevice->ReceiveBuffer().PeekAnsiString(kReport.size()), GetParam().FirstBytes);
    // The hardware features are asked for once the peer is known.
    ASSERT_TRUE(WaitUntil([&] { return FLine->Writes().size() == 2; }));
    EXPECT_EQ(FLine->Writes()[1], kHardFeatureRequest);
  } else {
    EXPECT_EQ(first, GetParam().FirstBytes);
  }
}

// The two magic cases put 4 and 14 junk bytes before the report and expect the buffer to begin
// with the report itself. The last case expects neither a peer type nor bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerialPeerTest,
    testing::Values(
        PeerCase{"ColdfireFrame", std::string("\x05\x11\x22\x33\x44\xBF", 6), ptColdfire, "\x05"},
        PeerCase{"ColdfireEchoDropped",
                 std::string("\x01\x10\x70\x15\x00\x00\x00\x01", 8) + std::string(8, '\x20'),
                 ptColdfire, "\x10"},
        PeerCase{"MagicAtByte4", "abcd" + kReport, ptESP, kReport},
        PeerCase{"MagicCutAtByte16", std::string(14, 'x') + kReport, ptESP, kReport},
        PeerCase{"NoWaitForAMagicCutAfterTheCheckedBytes",
                 std::string("\x07") + std::string(14, 'A') + "QDQD", ptColdfire, "\x07"},
        PeerCase{"NoValidColdfireFrame", std::string("\x07\x11\xBF", 3), ptUnknown, ""}),
    [](const auto& tested) { return std::string(tested.param.Name); });

// The silence limit is exclusive: at exactly 1000 ms no error is taken, and at 1001 ms the silent
// text with QV_HardwareFault is.
TEST_F(SerialDeviceTest, ASilentColdfireCounterGivesUpAfterOneSecond) {
  Open();
  FLine->Push(std::string("\x02\x70\xBF", 3));
  EXPECT_EQ(Read(1), "\x02");
  ASSERT_EQ(FDevice->PeerType(), ptColdfire);
  FClock.AdvanceMs(1000);
  FDevice->CheckDeviceClosed();
  TQV_Result code = QV_No_Err;
  EXPECT_EQ(TakeError(code), "");
  FClock.AdvanceMs(1);
  FDevice->CheckDeviceClosed();
  EXPECT_EQ(TakeError(code), TQV_SerialDevice::kSilentText);
  EXPECT_EQ(code, QV_HardwareFault);
}

TEST_F(SerialDeviceTest, ACounterThatSentATimestampIsNotSilent) {
  Open();
  FLine->Push(std::string("\x02\x70\xBF", 3));
  EXPECT_EQ(Read(1), "\x02");
  // Marks a timestamp as received, which exempts the counter from the silence check even after
  // 5000 ms.
  FDevice->SetReceivedSec(0);
  FClock.AdvanceMs(5000);
  FDevice->CheckDeviceClosed();
  EXPECT_EQ(FDevice->ErrorCode(), QV_No_Err);
}

// Two version writes give a single wire write of two bytes, so only one of the commands reached
// the line.
TEST_F(SerialDeviceTest, TheFirstVersionCommandOfAnEspPeerIsDroppedOnce) {
  OpenEsp();
  EXPECT_TRUE(FDevice->DeviceWrite("\x01"));
  EXPECT_TRUE(FDevice->DeviceWrite("\x01"));
  ASSERT_TRUE(WaitUntil([&] { return FDevice->GetPendingCmdsCount() == 0; }));
  EXPECT_EQ(FLine->Writes(), std::vector<std::string>{std::string("\x01\x01", 2)});
}

// Trace: one report arrives and its successor's pointer is recorded. Silence then raises
// RecoverNeeded with the interrupted text. Two skipped reports make the next one two steps ahead,
// so the device drops it and sends the resume command.
TEST_F(SerialDeviceTest, AnEmptyReadResumesAtTheAddressWhereTheStreamBrokeOff) {
  OpenEsp();
  FLine->Push(FScript.Measurement());
  ASSERT_TRUE(WaitUntil([&] { return FDevice->GetBufferAmount() > 0; }));
  const std::uint32_t resume = FScript.Pointer();
  // Silence: the next read comes back empty.
  ASSERT_TRUE(WaitUntil([&] { return FDevice->RecoverNeeded(); }));
  TQV_Result code = QV_No_Err;
  EXPECT_EQ(TakeError(code), TQV_SerialDevice::kInterruptedText);
  // The peer went on meanwhile: its reports are dropped, the resume command goes out.
  FScript.Skip();
  FScript.Skip();
  const std::uint32_t before = FDevice->GetBufferAmount();
  FLine->Push(FScript.Measurement());
  ASSERT_TRUE(WaitUntil([&] { return FLine->Written() == ResumeCommandOnWire(resume); }));
  // The out-of-sequence report must not have reached the buffer.
  EXPECT_EQ(FDevice->GetBufferAmount(), before);
  // The peer answers from the resume address on.
  EspScript replay(resume);
  // Replaying from the resume address, both reports are accepted: the buffer grows by twice one
  // report's size, and the error becomes recovered.
  const std::string resumed = replay.Measurement();
  FLine->Push(resumed + replay.Measurement());
  ASSERT_TRUE(WaitUntil([&] { return FDevice->GetBufferAmount() == before + 2 * resumed.size(); }));
  EXPECT_FALSE(FDevice->RecoverNeeded());
  EXPECT_EQ(TakeError(code), TQV_SerialDevice::kRecoveredText);
  EXPECT_EQ(code, QV_No_Err_Recovered);
}

// The broken report keeps only 40 bytes although its four-channel header claims more, so the good
// report starts inside the claimed span. Only the good report may end up in the buffer, so the
// device must scan for the next magic instead of skipping the claimed length.
TEST_F(SerialDeviceTest, ABadChecksumKeepsTheBytesFromTheNextMagicOn) {
  OpenEsp();
  const std::string good = FScript.Measurement();
  std::string broken = test::WithBadChecksum(EspMeasurement(0x01, 9, 4, EspLastWord(1, 0x999)));
  // The next report starts inside the bytes the broken one claims.
  broken.resize(40);
  FLine->Push(broken + good);
  ASSERT_TRUE(WaitUntil([&] { return FDevice->GetBufferAmount() == good.size(); }));
  EXPECT_EQ(FDevice->ReceiveBuffer().PeekAnsiString(good.size()), good);
}

TEST_F(SerialDeviceTest, AnUnpluggedPortIsReopenedAfterAPauseAndTheStreamResumed) {
  OpenEsp();
  FLine->Push(FScript.Measurement());
  ASSERT_TRUE(WaitUntil([&] { return FDevice->GetBufferAmount() > 0; }));
  const std::uint32_t resume = FScript.Pointer();
  // A single EIO on read closes the line and ends the ESP thread, and the device asks for
  // recovery.
  FLine->FailNextRead(EIO);
  ASSERT_TRUE(WaitUntil([&] { return !FLine->IsOpen(); }));
  ASSERT_TRUE(WaitUntil([&] { return !FDevice->EspThreadRunning(); }));
  EXPECT_TRUE(FDevice->RecoverNeeded());
  TQV_Result code = QV_No_Err;
  EXPECT_EQ(TakeError(code), TQV_SerialDevice::kInterruptedText);
  // The source stays open meanwhile.
  EXPECT_TRUE(FDevice->PortIsOpened());
  // Before the pause has passed, CheckDeviceClosed does not reopen the line; once kReopenPauseMs
  // has elapsed it reopens and restarts the thread.
  FDevice->CheckDeviceClosed();
  EXPECT_EQ(FLine->OpenCount(), 1);
  FClock.AdvanceMs(TQV_SerialDevice::kReopenPauseMs);
  FDevice->CheckDeviceClosed();
  EXPECT_EQ(FLine->OpenCount(), 2);
  EXPECT_TRUE(FDevice->EspThreadRunning());
  // One lost report after the reopen makes the device send the resume command for the recorded
  // address, as in the empty-read case.
  FScript.Skip();
  FLine->Push(FScript.Measurement());
  ASSERT_TRUE(WaitUntil([&] { return FLine->Written() == ResumeCommandOnWire(resume); }));
  EspScript replay(resume);
  const std::string resumed = replay.Measurement();
  FLine->Push(resumed);
  ASSERT_TRUE(WaitUntil([&] { return !FDevice->RecoverNeeded(); }));
  EXPECT_EQ(TakeError(code), TQV_SerialDevice::kRecoveredText);
}

TEST_F(SerialDeviceTest, APeerThatStopsReadingFailsTheWriteAndTheCloseIsPrompt) {
  OpenEsp();
  // The first write fails with ETIME, errno 62 on Linux; DeviceWrite still returns true because
  // the error appears later on the device's thread.
  FLine->FailWrites(ETIME, 1);
  EXPECT_TRUE(FDevice->DeviceWrite("\x85\x10"));
  ASSERT_TRUE(WaitUntil([&] { return FDevice->ErrorCode() == QV_System_Err; }));
  EXPECT_EQ(FDevice->ErrorMessage(), "SerialWrite: WriteFile failed: (62)=Timer expired");
  // ClosePort must return within four seconds although the peer stopped reading.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FDevice->ClosePort());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_FALSE(FDevice->EspThreadRunning());
  EXPECT_FALSE(FLine->IsOpen());
}

TEST_F(SerialDeviceTest, CloseSendsTheStopThroughTheThreadBeforeTheThreadEnds) {
  OpenEsp();
  EXPECT_TRUE(FDevice->ClosePort());
  // Since OpenEsp forgot earlier writes, the stop command is the only write, and it went out
  // before the thread ended.
  EXPECT_EQ(FLine->Writes(), std::vector<std::string>{std::string("\x02\x85\x60", 3)});
  EXPECT_FALSE(FDevice->EspThreadRunning());
  EXPECT_FALSE(FDevice->PortIsOpened());
}

}  // namespace
}  // namespace zyn
