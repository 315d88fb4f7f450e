/*
 * Drives TZYN_MultiSampler through the fixture with blocks whose values carry their own tag, so a
 * file's columns show which report of which source went into which line. The tests cover how lines
 * pair a main source with faster, slower or synchronised sources, and when buffered blocks are
 * released. They also cover which events, option changes, errors and edits close a file and what
 * the next file's header says, how files are named, and how configurations are saved and read
 * back. Code 91 marks an opened log, 92 a closed one.
 */
#include "logging/ZYN_MultiSampler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logging/SamplerFixture.h"
#include "support/CapturingLogger.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::Config;
using test::Part;

// One bit per log type, shifted by the type's number.
constexpr std::uint32_t kPhase = 1u << ltPhase;
constexpr std::uint32_t kFrequency = 1u << ltFrequency;
constexpr std::uint32_t kGTV = 1u << ltGTV;
constexpr std::uint32_t kVirtualFreqAbs = 1u << ltVirtualFreqAbs;
constexpr auto kVirtual = TSamplerStringClass::sscVirtual;

// Splits on white space; in a data line, word 0 is the date, word 1 the time, word 2 the sync
// character and word 3 the first value.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

class MultiSamplerTest : public test::SamplerFixture {
 protected:
  // A block whose values name it: phases "<tag>.1", "<tag>.2", frequencies "<tag>.10", ...
  static TReportStrings Block(const std::string& tag, char sync = '*') {
    return test::CounterBlock(sync, {tag + ".1", tag + ".2"}, {tag + ".10", tag + ".20"});
  }
  void Feed(int sIndex, const std::string& tag, bool copy = false) {
    TReportStrings block = Block(tag);
    Engine->AddStrings(sIndex, copy, block);
  }
  // A GTV copy's block: intervals "<tag>.1", "<tag>.2" in 15 characters, no sync character.
  void FeedGTV(int sIndex, const std::string& tag) {
    TReportStrings block;
    // block[0] holds the two intervals, each right-aligned in 15 characters.
    block[0] = test::ValueFields(15, {tag + ".1", tag + ".2"});
    Engine->AddStrings(sIndex, true, block);
  }
  void FeedVirtual(int sIndex, const std::string& tag) {
    TReportStrings block = Block(tag);
    Engine->AddStringsVirtual(sIndex, false, block);
  }
  // The lines of a file that are no header or event lines.
  std::vector<std::string> DataLines(const std::string& name) const {
    std::vector<std::string> data;
    for (const std::string& line : Lines(name)) {
      // Event lines have no leading '#' but hold "# #" after the time, so they are left out too.
      if (!line.starts_with('#') && line.find("# #") == std::string::npos) data.push_back(line);
    }
    return data;
  }
  // Word k of every data line.
  std::vector<std::string> Column(const std::string& name, std::size_t word) const {
    std::vector<std::string> values;
    for (const std::string& line : DataLines(name)) {
      const auto words = Words(line);
      values.push_back(word < words.size() ? words[word] : std::string("<none>"));
    }
    return values;
  }
  std::string HeaderMessage(const std::string& name) const {
    const auto lines = Lines(name);
    return lines.size() > 1 ? lines[1] : std::string();
  }
  std::string Path(const std::string& name) const { return Folder.File(name); }
};

TEST_F(MultiSamplerTest, OneSourceWritesALinePerReportIntoAFileNamedByTheDate) {
  AddSession(0);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase | kFrequency, {1, 2})}));
  for (int second = 1; second <= 3; ++second) {
    Feed(0, "A" + std::to_string(second));
    Clock.AdvanceMs(1000);
  }
  ASSERT_EQ(Files(), std::vector<std::string>{"run_240115_1.txt"});
  const auto lines = Lines("run_240115_1.txt");
  // 14 header lines and three data lines.
  ASSERT_EQ(lines.size(), 4u + 8u + 2u + 3u);
  // After the time and " *", each phase is right-aligned in 26 characters and each frequency in
  // 22.
  EXPECT_EQ(lines[13 + 1], "240115 103000.000 *" + std::string(22, ' ') + "A1.1" +
                               std::string(22, ' ') + "A1.2" + std::string(17, ' ') + "A1.10" +
                               std::string(17, ' ') + "A1.20");
  // The time column follows the fake clock, one second per report.
  EXPECT_EQ(Column("run_240115_1.txt", 1),
            (std::vector<std::string>{"103000.000", "103001.000", "103002.000"}));
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Code, 91);
  EXPECT_EQ(messages[0].Type, 2);
  EXPECT_EQ(messages[0].Text, "Log opened " + Path("run_240115_1.txt"));
}

TEST_F(MultiSamplerTest, TheFirstLineTakesTheNewestBlockOfTheMainSource) {
  AddSession(0);
  AddSession(1, true);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  for (const char* tag : {"A1", "A2", "A3"}) Feed(0, tag);
  // Lines are written only when every part has a block, so no file exists yet.
  EXPECT_TRUE(Files().empty()) << "no line while the second source has nothing";
  FeedGTV(1, "B1");
  Feed(0, "A4");
  FeedGTV(1, "B2");
  // The first line pairs B1 with A3, the newest main block; the older A1 and A2 are passed over.
  EXPECT_EQ(Column("run_240115_1.txt", 3), (std::vector<std::string>{"A3.1", "A4.1"}));
  EXPECT_EQ(Column("run_240115_1.txt", 4), (std::vector<std::string>{"B1.1", "B2.1"}));
}

TEST_F(MultiSamplerTest, AFasterPartGivesEveryTenthBlockAndIsReleasedTenAtATime) {
  AddSession(0);
  // The copy reports every 100 ms, ten blocks to each main second.
  AddSession(1, true)->SetIntervalMs(100);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  for (int second = 1; second <= 30; ++second) {
    const std::string tag = std::to_string(second);
    // The main report comes first on odd seconds, last on even ones.
    if (second % 2 == 1) Feed(0, "A" + tag);
    for (int k = 1; k <= 10; ++k) FeedGTV(1, "B" + tag + "_" + std::to_string(k));
    if (second % 2 == 0) Feed(0, "A" + tag);
  }
  const auto main = Column("run_240115_1.txt", 3);
  const auto fast = Column("run_240115_1.txt", 4);
  ASSERT_EQ(main.size(), 30u);
  for (std::size_t i = 0; i < main.size(); ++i) {
    const std::string tag = std::to_string(i + 1);
    EXPECT_EQ(main[i], "A" + tag + ".1");
    // Each line takes the tenth fast block of its second, whichever side reported first.
    EXPECT_EQ(fast[i], "B" + tag + "_10.1");
  }
}

TEST_F(MultiSamplerTest, ASlowerPartRepeatsItsNewestBlockAlsoWhenTheNextOneIsLate) {
  // Here the main source is the fast one, and the copy reports once a second.
  AddSession(0)->SetIntervalMs(100);
  AddSession(1, true);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  int report = 0;
  const auto feedMain = [&](int count) {
    for (int i = 0; i < count; ++i) Feed(0, "A" + std::to_string(++report));
  };
  FeedGTV(1, "B1");
  feedMain(10);
  FeedGTV(1, "B2");
  feedMain(11);  // the eleventh comes before B3
  FeedGTV(1, "B3");
  feedMain(30);
  const auto slow = Column("run_240115_1.txt", 4);
  // 10 + 11 + 30 main reports give 51 lines.
  ASSERT_EQ(slow.size(), 51u);
  const auto count = [&](const std::string& value) {
    return std::count(slow.begin(), slow.end(), value);
  };
  EXPECT_EQ(count("B1.1"), 10);
  // The eleventh main report comes before B3 and still gets B2, rather than waiting or skipping
  // ahead.
  EXPECT_EQ(count("B2.1"), 11);
  EXPECT_EQ(count("B3.1"), 30) << "the newest block stays while nothing newer comes";
  EXPECT_TRUE(std::is_sorted(slow.begin(), slow.end()));
}

TEST_F(MultiSamplerTest, AnIntervalOfZeroCountsAsOneSecond) {
  // With interval 0 the main source counts as reporting once a second, like the copy, so each line
  // takes one B block.
  AddSession(0)->SetIntervalMs(0);
  AddSession(1, true);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  for (int second = 1; second <= 3; ++second) {
    Feed(0, "A" + std::to_string(second));
    FeedGTV(1, "B" + std::to_string(second));
  }
  EXPECT_EQ(Column("run_240115_1.txt", 4), (std::vector<std::string>{"B1.1", "B2.1", "B3.1"}));
}

TEST_F(MultiSamplerTest, ABlockGoesOnlyAfterEveryConfigurationUsedIt) {
  AddSession(0);
  AddSession(1, true);
  Engine->AddDefinition(Config("pair.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  // Both configurations read from session 0's buffer.
  Engine->AddDefinition(Config("single.txt", {Part(0, kFrequency, {1})}));
  for (int second = 1; second <= 4; ++second) {
    Feed(0, "A" + std::to_string(second));
    FeedGTV(1, "B" + std::to_string(second));
  }
  EXPECT_EQ(Column("pair_240115_1.txt", 3),
            (std::vector<std::string>{"A1.1", "A2.1", "A3.1", "A4.1"}));
  EXPECT_EQ(Column("pair_240115_1.txt", 4),
            (std::vector<std::string>{"B1.1", "B2.1", "B3.1", "B4.1"}));
  // The single configuration still sees every A block after the pair configuration was done with
  // it.
  EXPECT_EQ(Column("single_240115_1.txt", 3),
            (std::vector<std::string>{"A1.10", "A2.10", "A3.10", "A4.10"}));
}

TEST_F(MultiSamplerTest, ANewDayStartsANewFileWithTheLineThatCrossedMidnight) {
  AddSession(0);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}));
  // From 10:30:00, 13 h 29 min 58 s lead to 23:59:58, so the third report falls at 00:00:00 on the
  // 16th.
  Clock.AdvanceMs(((13 * 60 + 29) * 60 + 58) * 1000LL);  // 23:59:58
  for (int second = 1; second <= 3; ++second) {
    Feed(0, "A" + std::to_string(second));
    Clock.AdvanceMs(1000);
  }
  ASSERT_EQ(Files(), (std::vector<std::string>{"run_240115_1.txt", "run_240116_1.txt"}));
  EXPECT_EQ(Column("run_240115_1.txt", 3), (std::vector<std::string>{"A1.1", "A2.1"}));
  EXPECT_EQ(Column("run_240116_1.txt", 3), std::vector<std::string>{"A3.1"});
  EXPECT_EQ(HeaderMessage("run_240116_1.txt"), "#Message:   New Day");
  const auto messages = TakeMessages();
  // The messages are opened, closed for the new day, then opened again.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].Text, "Log closed (New Day): " + Path("run_240115_1.txt"));
  EXPECT_EQ(messages[1].Code, 92);
  EXPECT_EQ(messages[2].Text, "Log opened " + Path("run_240116_1.txt"));
}

TEST_F(MultiSamplerTest, AFullFileGivesWayToTheNextRunningNumber) {
  AddSession(0);
  TLogDefinition definition = Config("run.txt", {Part(0, kPhase, {1})});
  // Every line exceeds a limit of one byte, so each report starts a new file.
  definition.FFileSize = 1;
  Engine->AddDefinition(definition);
  for (int second = 1; second <= 3; ++second) Feed(0, "A" + std::to_string(second));
  ASSERT_EQ(Files(),
            (std::vector<std::string>{"run_240115_1.txt", "run_240115_2.txt", "run_240115_3.txt"}));
  EXPECT_EQ(HeaderMessage("run_240115_1.txt"), "#Message:   First create");
  // Later files say "File size reached"; only the first says "First create".
  EXPECT_EQ(HeaderMessage("run_240115_3.txt"), "#Message:   File size reached");
  EXPECT_EQ(Column("run_240115_3.txt", 3), std::vector<std::string>{"A3.1"});
}

TEST_F(MultiSamplerTest, ALineWithTheOtherDecimalSeparatorIsDroppedAndANewFileFollows) {
  AddSession(0);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}));
  Feed(0, "A1");
  // The log separator is the point, so the first comma line is dropped and closes the file; the
  // next comma line opens the second file and is written there.
  Feed(0, "A2,x");
  Feed(0, "A3,x");
  ASSERT_EQ(Files(), (std::vector<std::string>{"run_240115_1.txt", "run_240115_2.txt"}));
  EXPECT_EQ(Column("run_240115_1.txt", 3), std::vector<std::string>{"A1.1"});
  EXPECT_EQ(Column("run_240115_2.txt", 3), std::vector<std::string>{"A3,x.1"});
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   Floating point format changed");
  const auto messages = TakeMessages();
  // The messages are opened, closed for the format change, then opened.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].Text,
            "Log closed (Floating point format changed): " + Path("run_240115_1.txt"));
}

TEST_F(MultiSamplerTest,
       AFileThatReceivedNothingIsRemovedAndDisablingBeforeTheFirstLineLeavesNone) {
  AddSession(0);
  // Without a header, nothing is written until a line arrives.
  const int first = Engine->AddDefinition(Config("quiet.txt", {Part(0, kPhase, {1})}, false));
  Engine->SetEnabled(first, false);
  // Disabled before the first line, the configuration leaves no file and sends no message.
  Feed(0, "A1");
  EXPECT_TRUE(Files().empty());
  EXPECT_TRUE(TakeMessages().empty());

  // Without header the first line opens the file; one that disagrees with the log
  // separator is dropped and leaves the file empty.
  Engine->SetEnabled(first, true);
  Feed(0, "A2,x");
  // The dropped line left the new file empty, and a file with nothing in it is removed on close.
  EXPECT_TRUE(Files().empty());
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].Text, "Log opened " + Path("quiet_240115_1.txt"));
  EXPECT_EQ(messages[1].Text,
            "Log closed (Floating point format changed): " + Path("quiet_240115_1.txt"));
}

TEST_F(MultiSamplerTest, DisablingClosesTheFileAndEnablingStartsTheNextNumber) {
  AddSession(0);
  const int index = Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}));
  // True while a configuration is enabled, false once none writes.
  EXPECT_TRUE(Engine->GetLogFileActive());
  Feed(0, "A1");
  Engine->SetEnabled(index, false);
  EXPECT_FALSE(Engine->GetLogFileActive());
  Feed(0, "A2");
  Engine->SetEnabled(index, true);
  Feed(0, "A3");
  ASSERT_EQ(Files(), (std::vector<std::string>{"run_240115_1.txt", "run_240115_2.txt"}));
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   First create");
  EXPECT_EQ(Engine->GetFileName(index), Path("run_240115_2.txt"));
  EXPECT_EQ(Engine->GetLinesWritten(index), 2u) << "data lines only, none while disabled";
  EXPECT_EQ(Engine->GetLinesWritten(index + 1), 0u) << "a free slot";
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 3u);
  // Closing by disabling gives no reason in the message.
  EXPECT_EQ(messages[1].Text, "Log closed " + Path("run_240115_1.txt"));
}

TEST_F(MultiSamplerTest, SwitchingTheHeaderOnGivesTheNextFileAHeader) {
  AddSession(0);
  const int index = Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}, false));
  Feed(0, "A1");
  // Switching the header on closes the file, and the next one carries "Header changed".
  Engine->SetAddHeader(index, true);
  Feed(0, "A2");
  Engine->SetAddHeader(index, false);
  Feed(0, "A3");
  ASSERT_EQ(Files().size(), 3u);
  // The first and third files have no header and one data line each.
  EXPECT_EQ(Lines("run_240115_1.txt").size(), 1u);
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   Header changed");
  EXPECT_EQ(Lines("run_240115_3.txt").size(), 1u);
}

TEST_F(MultiSamplerTest, AWarningClosesAFileWithHeaderAndIsALineInAFileWithout) {
  AddSession(0);
  Engine->AddDefinition(Config("with.txt", {Part(0, kPhase, {1})}));
  Engine->AddDefinition(Config("without.txt", {Part(0, kPhase, {1})}, false));
  Feed(0, "A1");
  // The warning reaches both configurations of session 0.
  Engine->AddWarning(0, false, "Frequency warning on channel 1, 2");
  Feed(0, "A2");
  EXPECT_EQ(HeaderMessage("with_240115_2.txt"), "#Message:   Frequency warning on channel 1, 2");
  const auto without = Lines("without_240115_1.txt");
  ASSERT_EQ(without.size(), 3u);
  // The event line carries the time of the last line, since the clock did not move, then "# #",
  // the text and a closing "#".
  EXPECT_EQ(without[1], "240115 103000.000# # Frequency warning on channel 1, 2 #");
}

// --- events of the sessions -----------------------------------------------------------------

struct TEventCase {
  // The event code passed to UpdateSession.
  int What;
  // The event goes to the copy session rather than the standard one.
  bool Copy;
  bool AddHeader;
  // Empty: the file stays open.
  std::string ClosedReason;
  // The report waiting in the buffer is gone.
  bool Cleared;
  // The first file was removed, and a new one of the same name began.
  bool Removed;
  std::string EventLine;
};

// Prints the case, so a failing parameter can be told apart.
std::ostream& operator<<(std::ostream& out, const TEventCase& c) {
  return out << "what " << c.What << (c.Copy ? " copy" : "") << (c.AddHeader ? "" : " no header");
}

class SessionEventTest : public MultiSamplerTest,
                         public ::testing::WithParamInterface<TEventCase> {};

TEST_P(SessionEventTest, ClosesClearsOrWritesAsTheEventSays) {
  const TEventCase& c = GetParam();
  AddSession(0);
  // Both sessions have index 0 and are told apart by the copy flag.
  AddSession(0, true);
  Engine->AddDefinition(
      Config("run.txt", {Part(0, kPhase, {1}), Part(0, kGTV, {1}, {}, true)}, c.AddHeader));
  Feed(0, "A1");
  FeedGTV(0, "G1");
  Feed(0, "A2");  // waits for its GTV partner
  TakeMessages();
  // Only event 5 carries a text.
  Engine->UpdateSession(0, c.Copy, c.What, c.What == 5 ? "Event text" : "");
  // G2 lets A2 be written, unless the event cleared it or closed the file.
  FeedGTV(0, "G2");
  const std::string first = "run_240115_1.txt";
  // A removed file frees its name, so the next line again goes to the first name.
  const bool closed = !c.ClosedReason.empty() && !c.Removed;
  const auto messages = TakeMessages();
  if (closed) {
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].Code, 92);
    EXPECT_EQ(messages[0].Text, "Log closed (" + c.ClosedReason + "): " + Path(first));
  } else {
    for (const auto& message : messages) EXPECT_NE(message.Code, 92) << message.Text;
  }
  const auto main = Column(first, 3);
  ASSERT_FALSE(main.empty());
  if (c.Removed) {
    EXPECT_EQ(main, std::vector<std::string>{"A2.1"}) << "the old file is gone, a new one began";
  } else {
    // A2 is in the first file only when the event neither cleared it nor closed the file.
    EXPECT_EQ(main.back() == "A2.1", !c.Cleared && c.ClosedReason.empty());
  }
  if (!c.EventLine.empty()) {
    EXPECT_EQ(Lines(first)[1], "240115 103000.000" + c.EventLine);
  }

  Feed(0, "A3");
  FeedGTV(0, "G3");
  // After a close, the next report goes to the second running number.
  const std::string next = closed ? "run_240115_2.txt" : first;
  EXPECT_EQ(Column(next, 3).back(), "A3.1");
  if (!c.ClosedReason.empty() && c.AddHeader) {
    EXPECT_EQ(HeaderMessage(next), "#Message:   " + c.ClosedReason);
  }
}

// Codes without a reason leave the file open; code 10 closes only when sent from the copy; codes 2
// and 5 close only with a header, and without one code 5 writes an event line; 99 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Codes, SessionEventTest,
    ::testing::Values(
        TEventCase{1, false, true, "Source A Header changed", false, false, ""},
        TEventCase{2, false, true, "Source A Header changed", false, false, ""},
        TEventCase{2, false, false, "", false, false, ""},
        TEventCase{3, false, true, "Source A Measurement settings changed", false, false, ""},
        TEventCase{4, false, true, "", true, false, ""},
        TEventCase{5, false, true, "Event text", false, false, ""},
        TEventCase{5, false, false, "", false, false, "# # Event text #"},
        TEventCase{6, false, true, "", false, false, ""},
        TEventCase{7, false, true,
                   "Source A One or more lines lost due to QDM transmit buffer overflow", true,
                   false, ""},
        TEventCase{8, false, true, "", false, false, ""},
        TEventCase{9, false, true, "Source A Device error message received", false, false, ""},
        TEventCase{10, true, true, "Source A GTV Channels changed", false, false, ""},
        TEventCase{10, false, true, "", false, false, ""},
        TEventCase{11, false, true, "", true, false, ""},
        TEventCase{12, false, true, "Source A closed", true, false, ""},
        TEventCase{13, false, true, "Source A Reference clock error", true, false, ""},
        TEventCase{14, true, true, "Source A GTV Calibration Data changed", false, false, ""},
        TEventCase{15, true, true, "First create", false, true, ""},
        TEventCase{16, false, true, "Loss of data", true, false, ""},
        TEventCase{17, false, true, "WBR Data changed", false, false, ""},
        TEventCase{99, false, true, "", false, false, ""}));

// --- options --------------------------------------------------------------------------------

struct TOptionCase {
  // Option bits passed to UpdateOptions.
  int What;
  char Separator;
  // The expected close reason for each file; empty when the file stays open.
  std::string CounterReason;
  std::string SensorReason;
};

class OptionChangeTest : public MultiSamplerTest,
                         public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(OptionChangeTest, ClosesTheFilesTheChangeConcerns) {
  const TOptionCase& c = GetParam();
  AddSession(0);
  // Session 1 has type 1, the sensor of the second file.
  AddSession(1, false, 1);
  Engine->AddDefinition(Config("counter.txt", {Part(0, kPhase, {1})}));
  Engine->AddDefinition(Config("sensor.txt", {Part(1, kPhase, {1})}));
  Feed(0, "A1");
  Feed(1, "S1");
  TakeMessages();
  TLogOptions changed = Options;
  changed.DecimalSeparator = c.Separator;
  // Only files that the flagged bits concern are closed, each at most once.
  Engine->UpdateOptions(c.What, changed);
  std::vector<std::string> expected;
  if (!c.CounterReason.empty()) {
    expected.push_back("Log closed (" + c.CounterReason + "): " + Path("counter_240115_1.txt"));
  }
  if (!c.SensorReason.empty()) {
    expected.push_back("Log closed (" + c.SensorReason + "): " + Path("sensor_240115_1.txt"));
  }
  std::vector<std::string> texts;
  for (const auto& message : TakeMessages()) texts.push_back(message.Text);
  EXPECT_EQ(texts, expected);

  // The lines that follow carry the new separator and are kept.
  const std::string tag = c.Separator == ',' ? "A2,x" : "A2";
  // With a comma separator the tag carries a comma, so the line matches the new separator.
  Feed(0, tag);
  const std::string next =
      c.CounterReason.empty() ? "counter_240115_1.txt" : "counter_240115_2.txt";
  EXPECT_EQ(Column(next, 3).back(), tag + ".1");
}

// Bit 2 closes only when the separator really changes, bit 4 only the sensor file; bits 8, 16 and
// 32 close both as time changes, and 2 + 8 still gives one close per file.
INSTANTIATE_TEST_SUITE_P(
    Bits, OptionChangeTest,
    ::testing::Values(TOptionCase{2, ',', "Floating point format changed",
                                  "Floating point format changed"},
                      TOptionCase{2, '.', "", ""},
                      TOptionCase{2 + 8, ',', "Time settings changed", "Time settings changed"},
                      TOptionCase{4, '.', "", "Temperature unit changed"},
                      TOptionCase{8, '.', "Time settings changed", "Time settings changed"},
                      TOptionCase{16, '.', "Time settings changed", "Time settings changed"},
                      TOptionCase{32, '.', "Time settings changed", "Time settings changed"}));

TEST_F(MultiSamplerTest, TheTimeColumnFollowsTheOptions) {
  AddSession(0);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}, false));
  Feed(0, "A1");
  TLogOptions changed = Options;
  changed.TimeFormat = "yyyy-mm-dd hh:nn:ss";
  changed.TimeZoneUTC = true;
  // Bits 8 and 32 bring a new time format and zone; the first file closes, and the next line uses
  // the new format.
  Engine->UpdateOptions(8 + 32, changed);
  Feed(0, "A2");
  EXPECT_EQ(Lines("run_240115_2.txt")[0].substr(0, 19), "2024-01-15 10:30:00");
}

// --- time synchronisation -------------------------------------------------------------------

TEST_F(MultiSamplerTest, TwoDevicesWriteLinesWhosePartsCarryTheSameDeviceSecond) {
  AddSession(0);
  AddSession(1);
  const int index =
      Engine->AddDefinition(Config("sync.txt", {Part(0, kPhase, {1}), Part(1, kPhase, {1})}));
  // Two devices in one configuration need time synchronisation.
  EXPECT_TRUE(Engine->GetTimeSynchroNeeded(index));
  // Orders in which one second's stamps and reports of the two devices arrive.
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 3}, {2, 3, 0, 1}, {0, 2, 3, 1}, {0, 2, 1, 3}, {2, 0, 1, 3}};
  for (int second = 1; second <= 25; ++second) {
    const std::string tag = std::to_string(second);
    for (const int step : orders[static_cast<std::size_t>(second) % orders.size()]) {
      // step / 2 picks the session; even steps stamp, odd steps report.
      const int session = step / 2;
      if (step % 2 == 0) {
        // The stamp value second * 10 is the device second the following report belongs to.
        Engine->AddTimeStamp(session, false, second * 10);
      } else {
        Feed(session, (session == 0 ? "A" : "B") + tag);
      }
    }
  }
  const auto first = Column("sync_240115_1.txt", 3);
  const auto second = Column("sync_240115_1.txt", 5);
  // Lines at the start or end may be lost while the stamps pair up, so at least 23 of 25 are
  // required.
  ASSERT_GE(first.size(), 23u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].substr(1), second[i].substr(1)) << "line " << i;
    if (i > 0) {
      // Consecutive lines are consecutive seconds.
      EXPECT_EQ(std::stoi(first[i].substr(1)), std::stoi(first[i - 1].substr(1)) + 1);
    }
  }
}

TEST_F(MultiSamplerTest, AStandardAndAVirtualPartOfOneSessionStayInStep) {
  auto session = AddSession(0);
  // The virtual part needs virtual channels.
  session->SetChannelCount(TSamplerChannelKind::Virtual, 2);
  Engine->AddDefinition(
      Config("virtual.txt", {Part(0, kPhase, {1}), Part(0, kVirtualFreqAbs, {2}, kVirtual)}));
  for (int second = 1; second <= 4; ++second) {
    const std::string tag = std::to_string(second);
    Engine->AddTimeStamp(0, false, second * 10);
    Feed(0, "A" + tag);
    FeedVirtual(0, "V" + tag);
  }
  EXPECT_EQ(Column("virtual_240115_1.txt", 3),
            (std::vector<std::string>{"A1.1", "A2.1", "A3.1", "A4.1"}));
  // The virtual column shows the block of the same second as the standard column.
  EXPECT_EQ(Column("virtual_240115_1.txt", 5),
            (std::vector<std::string>{"V1.20", "V2.20", "V3.20", "V4.20"}));
}

TEST_F(MultiSamplerTest, AnUnknownSerialNumberHoldsSynchronisedLinesBack) {
  // Session 0's serial number is unknown; even with stamps and reports from both sessions, no
  // synchronised line is written.
  AddSession(0)->SetSerialNumber(TSamplerSessionInfo::kUnknownSerialNumber);
  AddSession(1);
  Engine->AddDefinition(Config("sync.txt", {Part(0, kPhase, {1}), Part(1, kPhase, {1})}));
  for (int session = 0; session < 2; ++session) {
    Engine->AddTimeStamp(session, false, 10);
    Feed(session, "X1");
  }
  EXPECT_TRUE(Files().empty());
}

// --- buffers, sessions and files ------------------------------------------------------------

TEST_F(MultiSamplerTest, AFullBufferCountsAsLossOfDataAndKeepsTheNewBlock) {
  AddSession(0);
  AddSession(1, true);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  Feed(0, "A0");
  FeedGTV(1, "B0");
  TakeMessages();
  // kCapacity strings make kCapacity / 10 blocks; one main block more than that overfills the
  // buffer while the copy sends nothing.
  const int blocks = static_cast<int>(TCircularStringBuffer::kCapacity / 10);
  for (int k = 1; k <= blocks + 1; ++k) Feed(0, "A" + std::to_string(k));
  const auto messages = TakeMessages();
  // Only the close message comes; the new file opens once B1 lets a line be written.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "Log closed (Loss of data): " + Path("run_240115_1.txt"));
  FeedGTV(1, "B1");
  // The overflow kept the newest main block, which is paired with B1.
  EXPECT_EQ(Column("run_240115_2.txt", 3),
            std::vector<std::string>{"A" + std::to_string(blocks + 1) + ".1"});
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   Loss of data");
}

TEST_F(MultiSamplerTest, ASessionThatGoesTakesItsPartsAndEmptyConfigurationsAlong) {
  AddSession(0);
  AddSession(1, true);
  const int pair = Engine->AddDefinition(
      Config("pair.txt", {Part(0, kPhase, {1}), Part(1, kGTV, {1}, {}, true)}));
  const int alone = Engine->AddDefinition(Config("alone.txt", {Part(1, kGTV, {1}, {}, true)}));
  Feed(0, "A1");
  FeedGTV(1, "B1");
  // Sessions is the fixture's list; dropping the copy and passing the list removes session 1.
  Sessions.pop_back();
  Engine->UpdateSessionList(Sessions);
  // A configuration left without parts goes away.
  EXPECT_FALSE(Engine->GetDefinition(alone).has_value());
  ASSERT_TRUE(Engine->GetDefinition(pair).has_value());
  EXPECT_EQ(Engine->GetDefinition(pair)->Count(), 1);
  Feed(0, "A2");
  // Date, time, sync character and one value: the copy's column is gone.
  EXPECT_EQ(Words(DataLines("pair_240115_2.txt").front()).size(), 4u);
  EXPECT_EQ(HeaderMessage("pair_240115_2.txt"), "#Message:   Definition changed");
  // The freed slot is the next one to be used.
  EXPECT_EQ(Engine->GetNextDefIndex(), alone);

  Engine->UpdateSessionList({});
  EXPECT_EQ(Engine->DefinitionSlots(), 0);
}

TEST_F(MultiSamplerTest, OldLinearCombinationsBecomeVirtualColumnsTheSessionFormats) {
  auto session = AddSession(0);
  TSimpleLogDefinition marked = Part(0, kPhase, {1});
  // Marks channel 1 in the linear-combination row.
  marked.FEnabled.Set(TLogEnabledArray::kLinCombRow, 1, true);
  const int index = Engine->AddDefinition(Config("run.txt", {marked}));
  // The marked row adds nothing to the session's log types.
  EXPECT_EQ(session->SamplerLogTypes(), kPhase);
  // Afterwards the configuration holds a second part, and the session also logs kVirtualFreqAbs.
  Engine->TransformLinComb(0, 2, 3);
  const auto definition = Engine->GetDefinition(index);
  ASSERT_EQ(definition->Count(), 2);
  EXPECT_EQ(definition->GetDefinition(1)->GetLogEnabledString(1), "010000000000000000000000");
  EXPECT_EQ(session->SamplerLogTypes(), kPhase | kVirtualFreqAbs);
}

TEST_F(MultiSamplerTest, CloseFilesSessionNamesTheSource) {
  AddSession(0);
  Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}));
  Feed(0, "A1");
  // The next report opens a new file whose header names session 0 as Source A.
  Engine->CloseFilesSession(0, false);
  Feed(0, "A2");
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   Source A closed");
}

TEST_F(MultiSamplerTest, ChangingADefinitionClosesItsFileAndFollowsTheNewColumns) {
  AddSession(0);
  const int index = Engine->AddDefinition(Config("run.txt", {Part(0, kPhase, {1})}));
  Feed(0, "A1");
  // Changing only the channels closes the file, and the next one begins as a first create.
  Engine->ChangeDefinition(index, Config("run.txt", {Part(0, kPhase, {1, 2})}));
  Feed(0, "A2");
  // A new name starts at other_240115_1.txt with "Definition changed".
  Engine->ChangeDefinition(index, Config("other.txt", {Part(0, kPhase, {2})}));
  Feed(0, "A3");
  EXPECT_EQ(Column("run_240115_2.txt", 4), std::vector<std::string>{"A2.2"});
  EXPECT_EQ(HeaderMessage("run_240115_2.txt"), "#Message:   First create");
  EXPECT_EQ(Column("other_240115_1.txt", 3), std::vector<std::string>{"A3.2"});
  EXPECT_EQ(HeaderMessage("other_240115_1.txt"), "#Message:   Definition changed");
  // Changing slot 7, beyond the only slot, adds none.
  Engine->ChangeDefinition(7, Config("none.txt", {Part(0, kPhase, {1})}));
  EXPECT_EQ(Engine->DefinitionSlots(), 1);
}

TEST_F(MultiSamplerTest, SteadyLinesAllocateNothing) {
  // 24 channels, all enabled for phase and frequency.
  AddSession(0, false, 0, 24);
  std::vector<int> all;
  TLogEnabledArray enabled;
  for (int channel = 1; channel <= 24; ++channel) {
    enabled.Set(TLogEnabledArray::kChannelRow, channel, true);
  }
  Engine->AddDefinition(
      Config("run.txt", {TSimpleLogDefinition(0, kPhase | kFrequency, false,
                                              TSamplerStringClass::sscStandard, enabled)}));
  const std::vector<std::string> phases(24, "1234.56789012345");
  const std::vector<std::string> frequencies(24, "10000000.00012000000");
  TReportStrings block;
  const auto feed = [&] {
    block[0] = "*" + test::ValueFields(26, phases);
    block[1] = test::ValueFields(22, frequencies);
    Engine->AddStrings(0, false, block);
  };
  // The first lines warm the strings the ring hands back.
  for (int i = 0; i < 20; ++i) feed();
  const TReportStrings warm = test::CounterBlock('*', phases, frequencies);
  // Counts only this thread's allocations; the assigns reuse block's capacity from the warm-up, so
  // the test's own copies allocate nothing either.
  const std::size_t before = test::ThreadAllocations();
  for (int i = 0; i < 200; ++i) {
    block[0].assign(warm[0]);
    block[1].assign(warm[1]);
    Engine->AddStrings(0, false, block);
  }
  EXPECT_EQ(test::ThreadAllocations(), before);
  // 20 warm-up lines and 200 measured ones.
  EXPECT_EQ(DataLines("run_240115_1.txt").size(), 220u);
}

// --- names and folders ----------------------------------------------------------------------

struct TNamingCase {
  // The name as configured.
  std::string Configured;
  // Puts the date in front of the name.
  bool PrependDate;
  // NaN: the device time is unknown.
  TDateTime DeviceTime;
  // The main session's type.
  int SessionType;
  // The expected files; the first of them is made beforehand.
  std::vector<std::string> Expected;
};

class FileNamingTest : public MultiSamplerTest,
                       public ::testing::WithParamInterface<TNamingCase> {};

TEST_P(FileNamingTest, NamesFilesByTheMainSessionsDateAndTheFirstFreeNumber) {
  const TNamingCase& c = GetParam();
  AddSession(0, false, c.SessionType)->SetDeviceDateTime(c.DeviceTime);
  // The first expected name exists before the test, so the writer must take the next free number
  // and leave that file alone.
  test::WriteFileBytes(Folder.Path() / c.Expected.front(), "taken");
  TLogDefinition definition = Config(c.Configured, {Part(0, kPhase, {1})});
  definition.FPrependDate = c.PrependDate;
  const int index = Engine->AddDefinition(definition);
  Feed(0, "A1");
  // Disabling and enabling closes the file, so A2 goes to a third number.
  Engine->SetEnabled(index, false);
  Engine->SetEnabled(index, true);
  Feed(0, "A2");
  std::vector<std::string> expected = c.Expected;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  EXPECT_EQ(Text(c.Expected.front()), "taken");
}

const TDateTime kUnknown = std::numeric_limits<double>::quiet_NaN();
const TDateTime kJune30 = 45107.75;  // 2023-06-30 18:00

// Without an extension, ".txt" is added; a known device date names the file for session type 0,
// while type 1 takes the computer clock's date.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNamingTest,
    ::testing::Values(TNamingCase{"run.dat",
                                  true,
                                  kUnknown,
                                  0,
                                  {"240115_1_run.dat", "240115_2_run.dat", "240115_3_run.dat"}},
                      TNamingCase{"run",
                                  false,
                                  kUnknown,
                                  0,
                                  {"run_240115_1.txt", "run_240115_2.txt", "run_240115_3.txt"}},
                      TNamingCase{"run.log",
                                  false,
                                  kJune30,
                                  0,
                                  {"run_230630_1.log", "run_230630_2.log", "run_230630_3.log"}},
                      TNamingCase{"run.log",
                                  false,
                                  kJune30,
                                  1,
                                  {"run_240115_1.log", "run_240115_2.log", "run_240115_3.log"}}));

TEST_F(MultiSamplerTest, ASensorAsMainPartTakesTheComputerClockAlsoWithDeviceTime) {
  // Set before MakeEngine, since the engine takes Options when it is built.
  Options.TimeSourceQDM = true;
  MakeEngine();
  AddSession(0, false, 1);
  Engine->AddDefinition(Config("sensor.txt", {Part(0, kPhase, {1})}, false));
  std::string values = test::ValueFields(26, {"21.50"});
  // A sensor reports one string: one value right-aligned in 26 characters, with no sync character.
  Engine->AddString(0, false, values);
  EXPECT_EQ(Lines("sensor_240115_1.txt"),
            std::vector<std::string>{"240115 103000.000" + std::string(21, ' ') + "21.50"});
}

TEST_F(MultiSamplerTest, AFolderThatIsAFileReportsEveryTenSecondsUntilItIsMoved) {
  test::CapturingLogger logger;
  test::WriteFileBytes(Folder.Path() / "plain", "x");
  AddSession(0);
  // The path runs through a regular file, so every create fails with ENOTDIR.
  Engine->AddDefinition(Config(Folder.File("plain") + "/run.txt", {Part(0, kPhase, {1})}));
  Feed(0, "A1");
  Clock.AdvanceMs(9999);
  // 9.999 s after the failure there is no new try.
  Feed(0, "A2");
  Clock.AdvanceMs(1);
  // At 10 s the second try fails again, making two messages in all.
  Feed(0, "A3");
  const auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& message : messages) {
    EXPECT_EQ(message.Code, 92);
    EXPECT_EQ(message.Type, 0);
    EXPECT_EQ(message.Text, "Log closed (Cannot create file: Not a directory): " +
                                Folder.File("plain") + "/run_240115_1.txt");
  }
  // CheckFolders reports the one bad path to the logger.
  EXPECT_EQ(Engine->CheckFolders(logger.Id()), 1);
  EXPECT_TRUE(logger.HasLine("ERROR: Invalid log file path=" + Folder.File("plain") + "/"));
  Clock.AdvanceMs(10000);
  // Ten seconds later the file is created under the log root instead, its header naming the
  // earlier failure.
  Feed(0, "A4");
  ASSERT_TRUE(std::filesystem::exists(Folder.Path() / "Logs" / "run_240115_1.txt"));
  EXPECT_EQ(Lines("Logs/run_240115_1.txt")[1], "#Message:   Cannot create file: Not a directory");
  EXPECT_EQ(Engine->GetDrives().size(), 1u);
}

// --- settings -------------------------------------------------------------------------------

TEST_F(MultiSamplerTest, SavingWritesTheLivingConfigurationsWithConsecutiveNumbers) {
  // Stale keys of a seventh configuration must not survive a save.
  test::WriteFileBytes(Folder.Path() / "ZYN_App.ini", "INI_Version=6\r\nLog_7_FileName=stale\r\n");
  TAppSettings settings;
  settings.LoadFromFile(Folder.File("ZYN_App.ini"));
  const int first = Engine->AddDefinition(Config("first.txt", {Part(0, kPhase, {1})}));
  Engine->AddDefinition(Config("second.txt", {Part(1, kFrequency, {2})}));
  // Removing the first configuration leaves a gap that the save closes up, so the second is saved
  // as number 1.
  Engine->RemoveDefinition(first);
  Engine->SaveSettings(settings);
  EXPECT_EQ(settings.FindValue("Log_DefsCount"), "1");
  EXPECT_EQ(settings.FindValue("Log_1_FileName"), "second.txt");
  EXPECT_FALSE(settings.TestKeys("Log_2_"));
  EXPECT_FALSE(settings.TestKeys("Log_7_"));

  // A new engine reads the saved settings back to the same single part.
  MakeEngine();
  Engine->ReadSettings(settings);
  ASSERT_EQ(Engine->DefinitionSlots(), 1);
  EXPECT_EQ(Engine->GetDefinition(0)->GetDefinition(0)->ToString(),
            Part(1, kFrequency, {2}).ToString());
}

TEST_F(MultiSamplerTest, ADamagedConfigurationCountReadsOnlyStoredConfigurations) {
  // The count claims 5000, but only the numbers with stored keys, 2 and 9, are read, giving two
  // slots in order, and nothing is written for the missing numbers.
  test::WriteFileBytes(Folder.Path() / "ZYN_App.ini",
                       "INI_Version=6\r\nLog_DefsCount=5000\r\nLog_2_FileName=two.txt\r\n"
                       "Log_2_Count=1\r\nLog_2_Simple1_LogTypes=2\r\nLog_9_Count=0\r\n");
  TAppSettings settings;
  settings.LoadFromFile(Folder.File("ZYN_App.ini"));
  Engine->ReadSettings(settings);
  ASSERT_EQ(Engine->DefinitionSlots(), 2);
  EXPECT_EQ(Engine->GetDefinition(0)->FFileName, "two.txt");
  EXPECT_FALSE(settings.TestKeys("Log_1_"));
  EXPECT_FALSE(settings.TestKeys("Log_3_"));
}

}  // namespace
}  // namespace zyn
