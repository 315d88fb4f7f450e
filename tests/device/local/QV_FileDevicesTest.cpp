/*
 * Tests TQV_FileDeviceItem, which replays a recorded file as if it were a counter device. Binary
 * and raw files are read as byte pieces sized by GetBufferAmount, report text files as one line
 * per DeviceRead(0), and looping files start again at their first byte when they end. The fixture
 * builds each device over a file in a temporary folder, with a fake clock, a capturing logger and
 * a shared event, so tests can move time and check log lines. Cases cover serial numbering, the
 * type chosen from the file name, open failures, empty files, ResetDevice, peeks and waits set
 * with SetWaitMs.
 */
#include "device/local/QV_FileDevices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "device/core/CircularBuffer.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// File sizes are chosen relative to the device's buffer, so that a file needs one refill or
// several.
constexpr std::size_t kBufferSize = TCircularBuffer::kSize;

// Bytes that repeat only every 251 bytes, so that a shifted or repeated piece shows.
std::string BinaryContent(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i % 251);
  return content;
}

// Repeats content and cuts at size, giving what a looping file yields: Repeated("abc", 7) is
// "abcabca".
std::string Repeated(const std::string& content, std::size_t size) {
  std::string out;
  while (out.size() < size) out += content;
  out.resize(size);
  return out;
}

// Reads a binary device the way the report extractor does: what is buffered, at most 255 bytes
// at a time, until `limit` bytes came or the file ended.
std::string ReadBinary(TQV_FileDeviceItem& device, std::size_t limit) {
  std::string out;
  // Stops once the port closes, and after three empty reads in a row, so an ended or waiting
  // device cannot hang the loop.
  for (int idle = 0; out.size() < limit && device.PortIsOpened() && idle < 3;) {
    // Asks for what is buffered, but at least 1 and at most 255 or what is still wanted: with 3000
    // buffered and 17 still wanted, 17 bytes are read. The bound of 255 keeps the uint8_t cast
    // below exact.
    const std::size_t wanted = std::clamp<std::size_t>(
        device.GetBufferAmount(), 1, std::min<std::size_t>(255, limit - out.size()));
    const std::string piece = device.DeviceRead(static_cast<std::uint8_t>(wanted));
    idle = piece.empty() ? idle + 1 : 0;
    out += piece;
  }
  return out;
}

// Text lines until the first empty read or `limit` lines.
std::vector<std::string> ReadLines(TQV_FileDeviceItem& device, std::size_t limit = 1 << 20) {
  std::vector<std::string> lines;
  while (lines.size() < limit) {
    // A length of 0 asks for one line, handed out without its CR LF.
    std::string line = device.DeviceRead(0);
    if (line.empty()) break;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string content;
  // Puts CR LF after every line, the last one included.
  for (const std::string& line : lines) content += line + "\r\n";
  return content;
}

std::vector<std::string> NumberedLines(int count) {
  std::vector<std::string> lines;
  for (int n = 0; n < count; ++n) lines.push_back("7010;" + std::to_string(n));
  return lines;
}

// Table rows are named by their first field, in test names and in failure messages.
template <class Case>
concept NamedCase = std::is_same_v<decltype(Case::Name), const char*>;

// Used as the name generator of INSTANTIATE_TEST_SUITE_P, so each instance is named after its row.
template <NamedCase Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.Name;
}

// Found by gtest through argument lookup, so a failing row prints its name rather than its raw
// bytes.
template <NamedCase Case>
void PrintTo(const Case& param, std::ostream* out) {
  *out << param.Name;
}

class FileDevicesTest : public ::testing::Test {
 protected:
  std::unique_ptr<TQV_FileDeviceItem> Device(const std::string& path, bool loop = false) {
    // Every device logs under the capturing logger's id and reads time from the fake clock, which
    // the log and pacing checks rely on.
    auto device = std::make_unique<TQV_FileDeviceItem>(FLog.Id(), path, 7, FEvent, true, FClock);
    device->LoopForEver = loop;
    return device;
  }
  std::unique_ptr<TQV_FileDeviceItem> FileDevice(const std::string& name,
                                                 const std::string& content, bool loop = false) {
    // The file is written before the device is made, since the constructor already checks the
    // file: the open-failure tests see the error before any OpenPort.
    test::WriteFileBytes(FFolder.File(name), content);
    return Device(FFolder.File(name), loop);
  }
  std::unique_ptr<TQV_FileDeviceItem> OpenedDevice(const std::string& name,
                                                   const std::string& content, bool loop = false) {
    auto device = FileDevice(name, content, loop);
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // device that failed to open is still handed back.
    EXPECT_TRUE(device->OpenPort(error)) << error;
    return device;
  }

  test::TempFolder FFolder;
  test::FakeClock FClock;
  test::CapturingLogger FLog{FClock};
  std::shared_ptr<TQV_Event> FEvent = std::make_shared<TQV_Event>();
};

// ----- Serial numbers -----

// The counter is process-wide: a process of its own shows the absolute values whatever ran
// before in this one. Serial numbers are given whether or not the file opens.
TEST(FileDeviceSerialNumberTest, FirstTwoFileDevicesOfAProcessGet11000001And11000002) {
  // The threadsafe style runs the death-test child as a fresh run of the test binary, so no device
  // made earlier in this process has moved the counter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The numbers go to stderr as eight hex digits and are matched against the pattern; fflush is
  // needed because std::_Exit neither flushes streams nor runs destructors.
  EXPECT_EXIT(
      {
        TQV_FileDeviceItem first(-1, "/nonexistent/first.bin", 1);
        TQV_FileDeviceItem second(-1, "/nonexistent/second.bin", 2);
        std::fprintf(stderr, "%08X %08X\n", first.GetSerialNumberValue(),
                     second.GetSerialNumberValue());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "11000001 11000002");
}

TEST_F(FileDevicesTest, FileDevicesGetConsecutiveSerialNumbersAndLogThem) {
  auto first = FileDevice("a.bin", "x");
  auto second = FileDevice("b.bin", "x");
  // Each new device takes the next number in turn.
  EXPECT_EQ(second->GetSerialNumberValue(), first->GetSerialNumberValue() + 1);
  EXPECT_GT(first->GetSerialNumberValue(), TQV_FileDeviceItem::kFirstSerialNumberValue);
  // SerialNumberRead is already true right after construction.
  EXPECT_TRUE(first->SerialNumberRead());
  char expected[64];
  // The constructor logs the number in the same %08X form.
  std::snprintf(expected, sizeof expected, "TQV_FileDeviceItem.Create SerialNumberValue=%08X",
                second->GetSerialNumberValue());
  EXPECT_TRUE(FLog.HasLine(expected));
}

// ----- Device type from the file name -----

struct TypeCase {
  const char* Name;
  TQV_DeviceType Type;
};

class FileDeviceTypeTest : public FileDevicesTest,
                           public ::testing::WithParamInterface<TypeCase> {};

TEST_P(FileDeviceTypeTest, FileNameGivesTheKindOfRecording) {
  // The content is one report line; only the name decides the type.
  auto device = FileDevice(GetParam().Name, "7010;1\r\n");
  EXPECT_EQ(device->DevType(), GetParam().Type);
  EXPECT_EQ(device->ToString(), "QV_File: Filename=" + FFolder.File(GetParam().Name));
  EXPECT_TRUE(device->HasCommandList());
}

// The match ignores case: ReportData with .txt gives text, RawData with .bin gives raw, and every
// other name, including QV_ReportData.bin and one with a host and port, is binary.
INSTANTIATE_TEST_SUITE_P(Names, FileDeviceTypeTest,
                         ::testing::Values(TypeCase{"20240101_QV_ReportData.txt", QV_TxtFile},
                                           TypeCase{"qv_reportdata.TXT", QV_TxtFile},
                                           TypeCase{"20240101_QV_RawData.bin", QV_RawFile},
                                           TypeCase{"QV_RAWDATA.BIN", QV_RawFile},
                                           TypeCase{"20240101_QV_BinData.bin", QV_BinFile},
                                           TypeCase{"QV_ReportData.bin", QV_BinFile},
                                           TypeCase{"host:5025 recording.dat", QV_BinFile}));

// ----- Files that cannot be opened -----

struct OpenFailureCase {
  const char* Name;
  const char* Path;  // inside the test folder, which holds a file "plain" and a folder "folder"
  const char* SystemText;
};

class FileDeviceOpenFailureTest : public FileDevicesTest,
                                  public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(FileDeviceOpenFailureTest, ClearErrorAndTheDeviceStaysClosed) {
  // These two entries make each case's path unusable: it lies under a file, names a folder, or is
  // absent.
  test::WriteFileBytes(FFolder.File("plain"), "x");
  std::filesystem::create_directory(FFolder.File("folder"));
  const std::string path = FFolder.File(GetParam().Path);

  auto device = Device(path);
  // The error is already set by the constructor, and its message names the path and the system's
  // reason.
  EXPECT_EQ(device->ErrorCode(), QV_DeviceNotFound);
  EXPECT_THAT(device->ErrorMessage(), HasSubstr(path));
  EXPECT_THAT(device->ErrorMessage(), HasSubstr(GetParam().SystemText));
  EXPECT_TRUE(FLog.HasLine("FileDeviceItem: " + device->ErrorMessage()));

  std::string error;
  EXPECT_FALSE(device->OpenPort(error));
  // OpenPort fails again with the same message.
  EXPECT_EQ(error, device->ErrorMessage());
  // ResetDevice does not make the device readable: reads stay empty and the port closed, while
  // ClosePort still succeeds.
  device->ResetDevice();
  EXPECT_EQ(device->DeviceRead(1), "");
  EXPECT_FALSE(device->PortIsOpened());
  EXPECT_TRUE(device->ClosePort());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FileDeviceOpenFailureTest,
    ::testing::Values(OpenFailureCase{"ParentIsAFile", "plain/QV_ReportData.txt",
                                      "Not a directory"},
                      OpenFailureCase{"FolderInPlaceOfTheFile", "folder", "Is a directory"},
                      OpenFailureCase{"Missing", "missing.bin", "No such file or directory"}),
    CaseName<OpenFailureCase>);

// ----- Empty files -----

struct EmptyCase {
  const char* Name;
  const char* FileName;
  bool Loop;
};

class EmptyFileTest : public FileDevicesTest, public ::testing::WithParamInterface<EmptyCase> {};

// Looping over nothing must not spin: the first refill already reports the end.
TEST_P(EmptyFileTest, EndsAtTheFirstRefill) {
  auto device = FileDevice(GetParam().FileName, "", GetParam().Loop);
  std::string error;
  // An empty file fails OpenPort with the end-of-file error, looping or not.
  EXPECT_FALSE(device->OpenPort(error));
  EXPECT_EQ(device->ErrorCode(), QV_Err_EndOfFile);
  EXPECT_EQ(error, "File " + FFolder.File(GetParam().FileName) + " EOF reached");
  EXPECT_EQ(device->DeviceRead(1), "");
  EXPECT_FALSE(device->PortIsOpened());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmptyFileTest,
                         ::testing::Values(EmptyCase{"Binary", "empty.bin", false},
                                           EmptyCase{"BinaryLooping", "empty.bin", true},
                                           EmptyCase{"Text", "QV_ReportData.txt", false},
                                           EmptyCase{"TextLooping", "QV_ReportData.txt", true}),
                         CaseName<EmptyCase>);

// ----- Binary and raw recordings -----

struct BinaryCase {
  const char* Name;
  const char* FileName;
  std::size_t Size;
  bool Loop;
  std::size_t Read;  // at most; a looping file gives its content again and again
};

class BinaryReplayTest : public FileDevicesTest,
                         public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinaryReplayTest, ReplaysEveryByteInOrder) {
  const BinaryCase& param = GetParam();
  const std::string content = BinaryContent(param.Size);
  auto device = OpenedDevice(param.FileName, content, param.Loop);

  const std::string read = ReadBinary(*device, param.Read);
  // A looping device yields the content over and over up to the read limit; otherwise it yields
  // exactly the content once.
  const std::string expected = param.Loop ? Repeated(content, param.Read) : content;
  EXPECT_TRUE(read == expected) << "read " << read.size() << " bytes";
  // A looping file never ends, so there is no error and the port stays open; a single pass closes
  // the port with the end-of-file error and its message.
  if (param.Loop) {
    EXPECT_EQ(device->ErrorCode(), QV_No_Err);
    EXPECT_TRUE(device->PortIsOpened());
  } else {
    EXPECT_EQ(device->ErrorCode(), QV_Err_EndOfFile);
    EXPECT_EQ(device->ErrorMessage(), "File " + FFolder.File(param.FileName) + " EOF reached");
    EXPECT_FALSE(device->PortIsOpened());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BinaryReplayTest,
    ::testing::Values(
        BinaryCase{"SmallFileLoopsFromByteZero", "rec.bin", 3000, true, 3 * 3000 + 17},
        BinaryCase{"LargerThanTheBufferLoops", "rec.bin", kBufferSize + kBufferSize / 2, true,
                   4 * kBufferSize},
        BinaryCase{"LargerThanTheBufferEnds", "rec.bin", 2 * kBufferSize + 12345, false,
                   3 * kBufferSize},
        BinaryCase{"RawRecordingReadLikeBinary", "20240101_QV_RawData.bin", 5000, false, 6000}),
    CaseName<BinaryCase>);

TEST_F(FileDevicesTest, ResetDeviceStartsABinaryFileAgainWithoutDuplicatedStartOrClearedFlag) {
  const std::string content = BinaryContent(5000);
  auto device = OpenedDevice("rec.bin", content);
  EXPECT_EQ(ReadBinary(*device, 100), content.substr(0, 100));

  // After the reset the whole 5000-byte file is pending again: GetBufferAmount equals its size,
  // the cleared flag stays false, and the read gets the content exactly once, with no duplicated
  // start.
  device->ResetDevice();
  EXPECT_FALSE(device->ReceiveBufferCleared());
  EXPECT_EQ(device->GetBufferAmount(), content.size());
  EXPECT_TRUE(ReadBinary(*device, 10000) == content);
}

// ----- Text recordings -----

// Longer than two refills, with the CR of one line as the last byte of the first refill and
// its LF as the first byte of the second, lines longer than one 700-byte piece, timestamps, and
// a last line without CR LF.
TEST_F(FileDevicesTest, LongTextRecordingReplaysEveryLineWhole) {
  // The two opening lines are the timestamps named above; TimestampReceived is checked at the end.
  std::vector<std::string> lines{"7015;1000", "7016;10000"};
  std::string content = JoinedLines(lines);
  const auto add = [&](std::string line) {
    content += line + "\r\n";
    lines.push_back(std::move(line));
  };
  // Short lines of about 7 to 110 bytes fill the file to within 1000 bytes of one buffer.
  for (int n = 0; content.size() < kBufferSize - 1000; ++n) {
    add("7010;" + std::to_string(n) + ";" + std::string(n % 97, 'x'));
  }
  // With the content at size s, this line is kBufferSize − 1 − s bytes long, so after its CR LF
  // the file is kBufferSize + 1 long, with the CR at index kBufferSize − 1 and the LF at
  // kBufferSize.
  add("7011;" + std::string(kBufferSize - 1 - content.size() - 5, 'y'));
  ASSERT_EQ(content.substr(kBufferSize - 1, 2), "\r\n");
  // Lines of up to 1499 z's carry on to two and a half buffers, so 700-byte pieces must be joined
  // into one line.
  for (int n = 0; content.size() < kBufferSize * 5 / 2; ++n) {
    add("7010;" + std::to_string(n) + ";" + std::string(n % 1500, 'z'));
  }
  // The last line has no CR LF and must still come out whole.
  content += "7010;last";
  lines.push_back("7010;last");

  auto device = OpenedDevice("20240101_QV_ReportData.txt", content);
  const std::vector<std::string> read = ReadLines(*device);
  ASSERT_EQ(read.size(), lines.size());
  EXPECT_TRUE(read == lines);
  EXPECT_TRUE(device->TimestampReceived());
  EXPECT_EQ(device->ErrorCode(), QV_Err_EndOfFile);
  EXPECT_FALSE(device->PortIsOpened());
}

// The end of a looping file ends its last line; the next line is the first of the file.
TEST_F(FileDevicesTest, LoopingTextFileEndsItsLastLineAtTheEndOfTheFile) {
  // The second line ends only at the end of the file.
  auto device = OpenedDevice("QV_ReportData.txt", "7010;1\r\n7010;2", true);
  // After "7010;2" the loop begins again, so the fifth read is the first line once more.
  EXPECT_THAT(ReadLines(*device, 5), ElementsAre("7010;1", "7010;2", "7010;1", "7010;2", "7010;1"));
  EXPECT_EQ(device->ErrorCode(), QV_No_Err);
  // Without the timestamp lines of the long test, TimestampReceived stays false.
  EXPECT_FALSE(device->TimestampReceived());
}

TEST_F(FileDevicesTest, ResetDeviceStartsATextFileAgainWithoutDuplicatedStart) {
  // 2000 numbered lines, enough to show a start that is read twice.
  const std::vector<std::string> lines = NumberedLines(2000);
  auto device = OpenedDevice("QV_ReportData.txt", JoinedLines(lines));
  EXPECT_THAT(ReadLines(*device, 3), ElementsAre("7010;0", "7010;1", "7010;2"));

  device->ResetDevice();
  EXPECT_FALSE(device->ReceiveBufferCleared());
  // After the reset all 2000 lines come again from the first, once each, and the pass ends by
  // closing the port.
  EXPECT_TRUE(ReadLines(*device) == lines);
  EXPECT_FALSE(device->PortIsOpened());

  // A file that ended and closed starts again as well.
  device->ResetDevice();
  // ResetDevice also clears the end-of-file error.
  EXPECT_EQ(device->ErrorCode(), QV_No_Err);
  EXPECT_TRUE(ReadLines(*device) == lines);
}

// A file without any CR LF (no report text at all) must not grow one line without limit.
TEST_F(FileDevicesTest, TextWithoutLineEndsIsHandedOutInBoundedPieces) {
  // Three buffers of 'x' with no CR LF at all.
  const std::string content(3 * kBufferSize, 'x');
  auto device = OpenedDevice("QV_ReportData.txt", content);
  const std::vector<std::string> pieces = ReadLines(*device);
  std::string joined;
  for (const std::string& piece : pieces) {
    // Each piece is bounded by the line limit plus one chunk.
    EXPECT_LE(piece.size(),
              TQV_FileDeviceItem::kMaxLineBytes + TQV_FileDeviceItem::kLineChunkBytes);
    joined += piece;
  }
  // There are more than two pieces, and joined they give back every byte, so bounding drops
  // nothing.
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_TRUE(joined == content);
}

// Peeks see the text in the order lines are read, not the stream ahead of the buffer.
TEST_F(FileDevicesTest, TextPeeksAndConfirmsFollowTheLines) {
  auto device = OpenedDevice("QV_ReportData.txt", "7015;1\r\n7016;2\r\n");
  // Peeks start at the text of the first unread line, not at bytes buffered ahead of it.
  EXPECT_EQ(device->PeekAnsi(4), "7015");
  std::uint8_t first = 0;
  EXPECT_TRUE(device->PeekChar(first));
  EXPECT_EQ(first, '7');
  // Confirming 5 bytes consumes "7015;", so the next DeviceRead(0) hands out only the rest of that
  // line.
  EXPECT_TRUE(device->ConfirmPeekedData(5));
  EXPECT_EQ(device->DeviceRead(0), "1");
  // A peek of 100 bytes, longer than the 8 bytes of the remaining line "7016;2" with its CR LF,
  // gives nothing, sets the end-of-file error and logs both numbers.
  EXPECT_EQ(device->PeekAnsi(100), "");
  EXPECT_EQ(device->ErrorCode(), QV_Err_EndOfFile);
  EXPECT_TRUE(FLog.HasLine("FileDevice.PeekData: len=100, amount=8"));
}

// ----- Pacing -----

TEST_F(FileDevicesTest, ReadsGiveNothingDuringAWaitWithoutBlockingIO) {
  auto device = OpenedDevice("rec.bin", "abcdefgh");
  // Without blocking IO, reads and peeks return empty while the wait runs, and the remaining time
  // is logged.
  device->SetWaitMs(500);
  EXPECT_EQ(device->DeviceRead(4), "");
  EXPECT_EQ(device->PeekAnsi(4), "");
  EXPECT_TRUE(FLog.HasLine("FileDevice.DeviceRead remaining wait [ms] 500"));
  // At 499 ms one millisecond is still left and the read gives nothing; at 500 the wait is over
  // and the bytes come in order.
  FClock.AdvanceMs(499);
  EXPECT_EQ(device->DeviceRead(4), "");
  FClock.AdvanceMs(1);
  EXPECT_EQ(device->DeviceRead(4), "abcd");
  EXPECT_EQ(device->DeviceRead(4), "efgh");
}

TEST_F(FileDevicesTest, BlockingReadWaitsTheRestOfTheWait) {
  auto device = FileDevice("QV_ReportData.txt", "7010;1\r\n");
  // Blocking IO is set before OpenPort.
  device->SetBlockingIO(true);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error));
  device->SetWaitMs(500);
  // With 499 of the 500 ms gone, the blocking read sleeps the remaining 1 ms and then returns the
  // line.
  FClock.AdvanceMs(499);
  EXPECT_EQ(device->DeviceRead(0), "7010;1");
  EXPECT_TRUE(FLog.HasLine("FileDevice.DeviceRead BlockingIO wait [ms] 1"));
}

// A long wait must not hold up closing; a broken wake-up shows as a hanging test.
TEST_F(FileDevicesTest, ClosingEndsABlockingWaitAtOnce) {
  auto device = FileDevice("rec.bin", "abcdefgh");
  device->SetBlockingIO(true);
  std::string error;
  ASSERT_TRUE(device->OpenPort(error));
  // A wait of one day, so only a wake-up by ClosePort lets the test finish.
  device->SetWaitMs(24 * 3600 * 1000);

  std::string read;
  std::thread reader([&] { read = device->DeviceRead(4); });
  // The log line shows that the reader thread is inside its wait before the port is closed.
  while (!FLog.HasLineStartingWith("FileDevice.DeviceRead BlockingIO wait [ms] ")) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(device->ClosePort());
  reader.join();
  // The read that was waiting still returns its four bytes after the close.
  EXPECT_EQ(read, "abcd");
}

}  // namespace
}  // namespace zyn
