/*
 * Tests how connection strings are split into port, baud, user ID and option flags, and how the
 * split parts become source targets. A table-driven test checks every split field, using FlagsOf
 * to compare the flags as one string. A logging test checks that rejected user IDs are reported
 * under the caller's tag. The fixture writes sample files into a temporary folder, then runs
 * SplitConnectionString and ParseSourceTarget against a fixed local-device list. It compares a
 * one-line Describe rendering with expected rows after substituting the folder path. A final test
 * pins ParseArchiveTime's day-count result and its rejections.
 */
#include "source/QV_ConnectionString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/CapturingLogger.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::CapturingLogger;
using test::TempFolder;

// One row of the split table: the input, then every field the split must yield, with 255 as the
// user ID when none is accepted.
struct SplitCase {
  const char* Input;
  TQV_Result Result;
  int UserID;
  const char* Port;
  const char* Baud;
  // Q = QDM2, H = HOST, R = ReportStruct, L = LOOP_FOR_EVER, W = WAIT_INTERVAL
  const char* Flags;
};

// Letters are appended in the fixed order Q, H, R, L, W, whatever the input order, so
// "WAIT_INTERVAL LOOP_FOR_EVER ReportStruct" yields "RLW".
std::string FlagsOf(const TQV_ConnectionParts& parts) {
  std::string flags;
  if (parts.IsQDM2) flags += 'Q';
  if (parts.IsHost) flags += 'H';
  if (parts.ReportStruct) flags += 'R';
  if (parts.LoopForEver) flags += 'L';
  if (parts.WaitInterval) flags += 'W';
  return flags;
}

// The rows show that USERID, LOOP_FOR_EVER and WAIT_INTERVAL match in any case, but ReportStruct
// only as written: "reportstruct" stays in the baud. USERID=258 gives 2 (258 mod 256), while 7 and
// 256 fall back to 255. A non-digit after "USERID=" stays behind, so "x" joins the port. In "
// :9600 USERID=1" the user ID is taken even though the empty port makes the result BadFormat.
TEST(QV_ConnectionStringTest, SplitTakesOptionsOutInOrderAndSplitsAtTheLastColon) {
  const SplitCase cases[] = {
      {"   HOST:/lab-counter:7000 USERID=2 ReportStruct  ", QV_No_Err, 2, "lab-counter", "7000",
       "HR"},
      {"QDM2:/HOST:/lab:7000", QV_No_Err, 255, "lab", "7000", "QH"},
      // Prefixes count only at the start and in exact case.
      {"host:/lab:7000", QV_No_Err, 255, "host:/lab", "7000", ""},
      {"x QDM2:/y", QV_No_Err, 255, "x QDM2", "/y", ""},
      {"/dev/ttyUSB0:9600 reportstruct", QV_No_Err, 255, "/dev/ttyUSB0", "9600 reportstruct", ""},
      {"/dev/ttyUSB0:9600 USERID=7", QV_No_Err, 255, "/dev/ttyUSB0", "9600", ""},
      {"/dev/ttyUSB0:9600 userid=258", QV_No_Err, 2, "/dev/ttyUSB0", "9600", ""},
      {"COM USERID=256", QV_No_Err, 255, "COM", "", ""},
      // 10^27 + 1: far beyond any integer, taken digit by digit modulo 256.
      {"COM USERID=1000000000000000000000000001", QV_No_Err, 1, "COM", "", ""},
      {"COM USERID=", QV_No_Err, 255, "COM", "", ""},
      {"COM USERID=x", QV_No_Err, 255, "COM x", "", ""},
      {"rec.bin USERID=4 loop_for_ever Wait_Interval", QV_No_Err, 4, "rec.bin", "", "LW"},
      {"rec.bin WAIT_INTERVAL LOOP_FOR_EVER ReportStruct", QV_No_Err, 255, "rec.bin", "", "RLW"},
      {"CAN:MENLO3 CHANNEL1 TYPE=0x21", QV_No_Err, 255, "CAN", "MENLO3 CHANNEL1 TYPE=0x21", ""},
      {"ARCHIVE:10.0.0.1:5000 20240102_030405;20240103_000000", QV_No_Err, 255, "ARCHIVE:10.0.0.1",
       "5000 20240102_030405;20240103_000000", ""},
      {"DemoData", QV_No_Err, 255, "DemoData", "", ""},
      {"COM1:", QV_No_Err, 255, "COM1", "", ""},
      {":9600", QV_Err_BadFormat, 255, "", "", ""},
      {"  :9600 USERID=1", QV_Err_BadFormat, 1, "", "", ""},
      {"", QV_No_Err, 255, "", "", ""},
  };
  // SCOPED_TRACE tags each failure with its input, so one failing row does not hide which string
  // it came from.
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.Input);
    const TQV_ConnectionParts parts = SplitConnectionString(c.Input);
    EXPECT_EQ(parts.Result, c.Result);
    EXPECT_EQ(parts.UserID, c.UserID);
    EXPECT_EQ(parts.Port, c.Port);
    EXPECT_EQ(parts.Baud, c.Baud);
    EXPECT_EQ(FlagsOf(parts), c.Flags);
  }
}

// The 7 and the empty digit string are logged; 258 is accepted as 2 and adds no line. The empty
// case keeps its trailing blank after "UserID".
TEST(QV_ConnectionStringTest, InvalidUserIdIsLoggedWithTheDigitsGiven) {
  CapturingLogger log;
  const std::string tag = "TSourceItem[3]";
  EXPECT_EQ(SplitConnectionString("DemoData USERID=7", log.Id(), tag).UserID, 255);
  EXPECT_EQ(SplitConnectionString("DemoData USERID=258", log.Id(), tag).UserID, 2);
  EXPECT_EQ(SplitConnectionString("DemoData USERID=", log.Id(), tag).UserID, 255);
  std::vector<std::string> lines = log.Lines();
  // Only lines starting with the tag are kept, so other output of the logger cannot break the
  // comparison.
  std::erase_if(lines, [&tag](const std::string& line) { return !line.starts_with(tag); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{"TSourceItem[3].SplitConnectionString: invalid UserID 7",
                                      "TSourceItem[3].SplitConnectionString: invalid UserID "}));
}

// The kind and its parts in one line, so that each row of the table states all of it.
std::string Describe(const TQV_SourceTarget& t) {
  // Errors print the numeric result code and the text, so a row such as "error 4: ..." pins both.
  if (t.Result != QV_No_Err) return "error " + std::to_string(t.Result) + ": " + t.ErrorText;
  // A time of 0 means no bound was given and prints as "open".
  auto time = [](TDateTime value) {
    return value == 0 ? std::string("open") : FormatDateTime("yyyy-mm-dd hh:nn:ss", value);
  };
  switch (t.Kind) {
    case TQV_SourceKind::None:
      return "none";
    case TQV_SourceKind::CAN:
      return "CAN address=" + std::to_string(t.CAN.Address) +
             " channel=" + std::to_string(t.CAN.Channel) + " type=" + std::to_string(t.CAN.Type);
    case TQV_SourceKind::TCP:
      return "TCP " + t.Tcp.Address + " " + std::to_string(t.Tcp.Port);
    case TQV_SourceKind::Archive:
      return "Archive " + t.Tcp.Address + " " + std::to_string(t.Tcp.Port) + " " +
             time(t.Archive.StartTime) + " to " + time(t.Archive.EndTime);
    case TQV_SourceKind::DemoData:
      return "DemoData";
    case TQV_SourceKind::Network:
      return "Network host=" + t.Network.HostName + " address=" + t.Network.Address +
             " port=" + std::to_string(t.Network.ServerPort);
    case TQV_SourceKind::LocalDevice:
      return "Local " + t.DeviceName + " baud=" + std::to_string(t.BaudRate);
    case TQV_SourceKind::File:
      return "File " + t.DeviceName;
  }
  // Reached only if Kind holds a value outside the listed enumerators.
  return "?";
}

// Replaces every occurrence, searching from the start of the text after each replacement.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t pos; (pos = text.find(from)) != std::string::npos;)
    text.replace(pos, from.size(), to);
  return text;
}

struct KindCase {
  const char* Input;  // "{tmp}" stands for the temporary folder
  const char* Expected;
};

// Writes three one-byte files whose names contain colons or look like a network address. File rows
// use them to show that an existing path is taken whole before any split at the last colon.
class QV_ConnectionKindTest : public ::testing::Test {
 protected:
  QV_ConnectionKindTest() {
    test::WriteFileBytes(FFolder.Path() / "rec.bin", "x");
    test::WriteFileBytes(FFolder.Path() / "run:07.bin", "x");
    test::WriteFileBytes(FFolder.Path() / "10.0.0.1:7000", "x");
  }

  // The lambda stands in for device enumeration: only the two listed names count as local devices.
  // ClassifySource must agree with the kind ParseSourceTarget chooses, so the two cannot drift
  // apart.
  TQV_SourceTarget Target(const std::string& input) const {
    const TQV_LocalDeviceTest isLocal = [](const std::string& name) {
      static const std::vector<std::string> kNames = {"/dev/ttyUSB0", "QV-Counter:USB 1"};
      return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
    };
    const TQV_ConnectionParts parts = SplitConnectionString(input);
    EXPECT_EQ(parts.Result, QV_No_Err) << input;
    const TQV_SourceTarget target = ParseSourceTarget(parts, isLocal);
    EXPECT_EQ(ClassifySource(parts, isLocal), target.Kind) << input;
    return target;
  }

  // Both the input and the expected text get the real folder path, because Describe prints the
  // device name as given.
  void Check(const std::vector<KindCase>& cases) const {
    const std::string tmp = FFolder.Path().string();
    for (const KindCase& c : cases) {
      const std::string input = Replace(c.Input, "{tmp}", tmp);
      EXPECT_EQ(Describe(Target(input)), Replace(c.Expected, "{tmp}", tmp)) << input;
    }
  }

  TempFolder FFolder;
};

// The hex digit after MENLO is the address (f gives 15, A gives 10), and the options may come in
// either order. CHANNEL takes one digit from 0 to 3 and defaults to 0. TYPE must be 0x20 or 0x21
// and defaults to 32. A repeated CHANNEL, a lower-case "channel", a second digit or another prefix
// word is rejected.
TEST_F(QV_ConnectionKindTest, CANAddressWithChannelAndType) {
  Check({
      {"CAN:MENLO3 CHANNEL1 TYPE=0x21", "CAN address=3 channel=1 type=33"},
      {"can:menlof", "CAN address=15 channel=0 type=32"},
      {"CAN:MENLOA TYPE=0x20 CHANNEL3", "CAN address=10 channel=3 type=32"},
      {"CAN:MENLO", "error 4: Invalid CAN address: "},
      {"CAN:MENLOG", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 TYPE=0x22", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 TYPE=0x2", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 CHANNEL4", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 CHANNEL12", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 CHANNEL1 CHANNEL2", "error 4: Invalid CAN address: "},
      {"CAN:MENLO3 channel1", "error 4: Invalid CAN address: "},
      {"CAN:MENLO34", "error 4: Invalid CAN address: "},
      {"CAN:PEAK3", "error 4: Invalid CAN address: "},
      {"CAN", "error 4: Invalid CAN address: "},
  });
}

// TCP needs exactly four dotted numbers from 0 to 255 and a port from 0 to 65535. An archive also
// needs a start time of the form yyyymmdd_hhnnss, optionally followed by ";" and an end time. The
// rows show that 2024-02-29 passes and 2023-02-29 fails. An end one second before the start fails
// as EndTime.
TEST_F(QV_ConnectionKindTest, TcpServerAndArchive) {
  Check({
      {"TCP:192.168.1.5:5000", "TCP 192.168.1.5 5000"},
      {"tcp:0.0.0.0:0", "TCP 0.0.0.0 0"},
      {"TCP:255.255.255.255:65535", "TCP 255.255.255.255 65535"},
      {"TCP:192.168.1.256:5000", "error 4: Invalid TCP-Server address: "},
      {"TCP:192.168.1:5000", "error 4: Invalid TCP-Server address: "},
      {"TCP:1.2.3.4.5:5000", "error 4: Invalid TCP-Server address: "},
      {"TCP:1..3.4:5000", "error 4: Invalid TCP-Server address: "},
      {"TCP:1.2.3.4:65536", "error 4: Invalid TCP-Server address: "},
      {"TCP:1.2.3.4:-1", "error 4: Invalid TCP-Server address: "},
      {"TCP:lab:5000", "error 4: Invalid TCP-Server address: "},
      // Without a port the split leaves the bare word; it still is a TCP string.
      {"TCP:1.2.3.4", "error 4: Invalid TCP-Server address: "},

      {"ARCHIVE:10.0.0.1:5000", "error 4: TCP-Archive StartTime missing: "},
      {"ARCHIVE:10.0.0.1: 20240102_030405", "error 4: TCP-Archive StartTime missing: "},
      {"ARCHIVE:10.0.0.1:5000 20240102_030405",
       "Archive 10.0.0.1 5000 2024-01-02 03:04:05 to open"},
      {"archive:10.0.0.1:5000 20240102_030405;20240103_000000",
       "Archive 10.0.0.1 5000 2024-01-02 03:04:05 to 2024-01-03 00:00:00"},
      {"ARCHIVE:10.0.0.1:5000 20240229_235959;",
       "Archive 10.0.0.1 5000 2024-02-29 23:59:59 to open"},
      {"ARCHIVE:10.0.0.1:5000 2024-01-02", "error 4: Invalid TCP-Archive StartTime: "},
      {"ARCHIVE:10.0.0.1:5000 20230229_000000", "error 4: Invalid TCP-Archive StartTime: "},
      {"ARCHIVE:10.0.0.1:5000 20240102_240000", "error 4: Invalid TCP-Archive StartTime: "},
      {"ARCHIVE:10.0.0.1:5000 20240102_030405;20241301_000000",
       "error 4: Invalid TCP-Archive EndTime: "},
      {"ARCHIVE:10.0.0.1:5000 20240102_030405;20240102_030404",
       "error 4: Invalid TCP-Archive EndTime: "},
      {"ARCHIVE:10.0.0.300:5000 20240102_030405", "error 4: Invalid TCP-Server address: "},
      {"ARCHIVE:10.0.0.1:x 20240102_030405", "error 4: Invalid TCP-Server address: "},
  });
}

// DemoData matches only in exact case, and anything after its colon is ignored. A bare IPv4
// address is Network with port 0, but a port above 65535 makes it no source. A local device gets
// baud 115200 when the baud is missing, not a number or 0. A folder, a missing file or an unlisted
// device node is no source.
TEST_F(QV_ConnectionKindTest, SimulatorNetworkLocalDevicesAndFiles) {
  Check({
      {"DemoData", "DemoData"},
      {"DemoData:9600 USERID=2", "DemoData"},
      {"demodata", "none"},

      {"192.168.1.20", "Network host= address=192.168.1.20 port=0"},
      {"QDM2:/192.168.1.20:7000", "Network host= address=192.168.1.20 port=7000"},
      {"   HOST:/lab-counter:7000 USERID=2 ReportStruct",
       "Network host=lab-counter address= port=7000"},
      {"HOST:/lab-counter", "Network host=lab-counter address= port=0"},
      {"HOST:/lab-counter:fast", "error 4: Invalid server port: "},
      {"192.168.1.20:65536", "none"},

      {"/dev/ttyUSB0:9600", "Local /dev/ttyUSB0 baud=9600"},
      {"/dev/ttyUSB0", "Local /dev/ttyUSB0 baud=115200"},
      {"/dev/ttyUSB0:fast", "Local /dev/ttyUSB0 baud=115200"},
      {"/dev/ttyUSB0:0", "Local /dev/ttyUSB0 baud=115200"},
      {"QV-Counter:USB 1", "Local QV-Counter:USB 1 baud=115200"},

      {"{tmp}/rec.bin LOOP_FOR_EVER", "File {tmp}/rec.bin"},
      {"{tmp}/rec.bin:9600", "File {tmp}/rec.bin"},
      // A name that exists is a file, colons and all, even one that reads as a network module.
      {"{tmp}/run:07.bin", "File {tmp}/run:07.bin"},
      {"{tmp}/10.0.0.1:7000", "File {tmp}/10.0.0.1:7000"},
      {"{tmp}/missing:07.bin", "none"},
      {"{tmp}", "none"},
      // A device node the enumeration did not list is a port, never a recording.
      {"/dev/null", "none"},
  });
}

// 3:04:05 is 3*3600 + 4*60 + 5 = 11045 s, the fraction 11045/86400 of a day.
TEST(QV_ConnectionStringTest, ArchiveTimeIsTheDayCountOfLocalTime) {
  // 2024-01-02 is day 45293 after 1899-12-30.
  EXPECT_DOUBLE_EQ(*ParseArchiveTime("20240102_030405"), 45293 + (3 * 3600 + 4 * 60 + 5) / 86400.0);
  // Each bad string breaks one rule: missing or misplaced underscore, wrong separator, day 0,
  // April 31, minute or second 60, a sign or a trailing blank.
  for (const char* bad : {"20240102030405", "20240102-030405", "2024010_0304051", "20240100_000000",
                          "20240431_000000", "20240102_006000", "20240102_000060",
                          "+0240102_000000", "20240102_030405 "}) {
    EXPECT_FALSE(ParseArchiveTime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zyn
