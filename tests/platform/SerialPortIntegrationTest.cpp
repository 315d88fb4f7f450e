/*
 * Exercises a TSerialPort from NewSerialPort against a pseudo terminal pair from PtyPair. The
 * fixture opens the port through the pair's link. The tests cover the line settings, baud rates,
 * unchanged control bytes, refusal of a second open, read and write deadlines, Wake, unplugging
 * and IsTerminalDevice. Errors come back in TPortIo as TOsErrorMeaning kinds.
 */
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "support/wire/PtyPair.h"

namespace zyn {
namespace {

using test::PtyPair;

// Views the string's buffer as writable bytes, so Read fills the string in place. The string must
// outlive the span and keep its size.
std::span<std::uint8_t> Bytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

class SerialPortIntegrationTest : public testing::Test {
 protected:
  // An ASSERT inside a void helper returns only from the helper, so the calling test carries on
  // after a failed open.
  void Open(std::uint32_t baud = 115200) {
    std::string note;
    const TPortIo io = FPort->Open(FPty.Link(), baud, note);
    ASSERT_FALSE(io.Failed()) << OsErrorText(io.Error);
    // A pseudo terminal has no modem lines; that is noted, not failed.
    EXPECT_NE(note.find("DTR/RTS"), std::string::npos) << note;
  }

  PtyPair FPty;
  std::unique_ptr<TSerialPort> FPort = NewSerialPort();
};

// What stty reads back from the device: raw 8N1 without flow control, at the given rate.
TEST_F(SerialPortIntegrationTest, TheLineIsRaw8N1WithoutFlowControl) {
  Open(9600);
  const test::TToolRun stty = test::RunCommand("stty -F " + FPty.SlavePath() + " -a");
  ASSERT_EQ(stty.Status, 0) << stty.Err;
  EXPECT_TRUE(stty.Out.starts_with("speed 9600 baud;")) << stty.Out;
  std::set<std::string> words;
  std::istringstream out(stty.Out);
  // Splitting the stty output into words means each setting must match a whole word, so -echo is
  // told apart from echo.
  for (std::string word; out >> word;) words.insert(word);
  for (const char* setting : {"cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff", "-icanon",
                              "-echo", "-opost", "-icrnl", "-isig"}) {
    EXPECT_TRUE(words.contains(setting)) << setting << "\n" << stty.Out;
  }
}

TEST_F(SerialPortIntegrationTest, AnyBaudRateIsSetAndReadsBack) {
  for (const std::uint32_t baud : {250000u, 115200u, 4000000u}) {
    Open(baud);
    EXPECT_EQ(FPty.LineSpeed(), baud);
    FPort->Close();
  }
}

TEST_F(SerialPortIntegrationTest, ControlBytesPassUnchangedBothWays) {
  Open();
  // The explicit length of 8 keeps the leading zero byte, where the constructor from a C string
  // would stop.
  const std::string bytes("\x00\x11\x13\xFF\r\n\x03\x1A", 8);
  ASSERT_TRUE(FPty.Write(bytes));
  std::string in(bytes.size(), '\0');
  const TPortIo read = FPort->Read(Bytes(in), 1000);
  EXPECT_FALSE(read.Failed());
  EXPECT_EQ(in, bytes);
  EXPECT_FALSE(FPort->Write(bytes, 1000).Failed());
  EXPECT_EQ(FPty.Read(64, 1000), bytes);
}

TEST_F(SerialPortIntegrationTest, ASecondOpenOfThePortIsRefusedAsInUse) {
  Open();
  const std::unique_ptr<TSerialPort> second = NewSerialPort();
  std::string note;
  // The second port opens the slave path, not the link, so the refusal goes with the device and
  // not with the path given. Once the first port closes, the link opens again.
  const TPortIo io = second->Open(FPty.SlavePath(), 115200, note);
  EXPECT_TRUE(io.Failed());
  EXPECT_EQ(io.Meaning(), TOsErrorMeaning::InUse);
  FPort->Close();
  EXPECT_FALSE(second->Open(FPty.Link(), 115200, note).Failed());
}

TEST_F(SerialPortIntegrationTest, AReadIsShortOnlyAfterItsDeadline) {
  Open();
  std::string in(16, '\0');
  ASSERT_TRUE(FPty.Write("abc"));
  // The 20 ms pause lets the three bytes arrive, so a read with a zero deadline returns them
  // without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  TPortIo io = FPort->Read(Bytes(in), 0);
  EXPECT_EQ(io.Bytes, 3u);
  EXPECT_FALSE(io.Failed());
  const auto start = std::chrono::steady_clock::now();
  // With nothing to read, the call waits out its 150 ms and returns zero bytes without failing.
  io = FPort->Read(Bytes(in), 150);
  EXPECT_EQ(io.Bytes, 0u);
  EXPECT_FALSE(io.Failed());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST_F(SerialPortIntegrationTest, WakeEndsAWaitingReadAtOnce) {
  Open();
  std::string in(16, '\0');
  std::thread waker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FPort->Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  const TPortIo io = FPort->Read(Bytes(in), 10000);
  waker.join();
  EXPECT_EQ(io.Meaning(), TOsErrorMeaning::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(SerialPortIntegrationTest, AnUnpluggedPortFailsAsGone) {
  Open();
  FPty.Unplug();
  std::string in(16, '\0');
  const TPortIo io = FPort->Read(Bytes(in), 1000);
  EXPECT_EQ(io.Meaning(), TOsErrorMeaning::DeviceGone);
}

TEST_F(SerialPortIntegrationTest, AWriteToAPeerThatStopsReadingEndsAtItsDeadline) {
  Open();
  const std::string block(4096, 'x');
  TPortIo io;
  const auto start = std::chrono::steady_clock::now();
  // Nothing reads the other side, so writes go on until the buffer fills. The first write that
  // cannot finish within 100 ms fails as TimedOut, and 1000 blocks bound the loop.
  for (int i = 0; i < 1000 && !io.Failed(); ++i) io = FPort->Write(block, 100);
  EXPECT_EQ(io.Meaning(), TOsErrorMeaning::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SerialPortIntegrationTest, TerminalsAreToldFromFilesByTheirDevice) {
  test::TempFolder folder;
  const std::string file = folder.File("recording.bin");
  test::WriteFileBytes(file, "data");
  // The slave path and the link both count as terminals. A regular file, /dev/null (a character
  // device but no terminal) and a missing file do not.
  EXPECT_TRUE(IsTerminalDevice(FPty.SlavePath()));
  EXPECT_TRUE(IsTerminalDevice(FPty.Link()));
  EXPECT_FALSE(IsTerminalDevice(file));
  EXPECT_FALSE(IsTerminalDevice("/dev/null"));
  EXPECT_FALSE(IsTerminalDevice(folder.File("missing")));
}

}  // namespace
}  // namespace zyn
