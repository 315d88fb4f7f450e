/*
 * Integration tests that run the built zyn-headless tool through a shell and check its exit
 * status, standard output, standard error and the files it leaves in a temporary home folder. They
 * cover rejected arguments, a timed run over two demo sources, a run set up from a written
 * settings file and stopped with SIGTERM, and the libraries the tool links.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "app/AppCore.h"
#include "base/App_Settings.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string Tool() {
  // Single quotes keep the command intact when the build path holds spaces.
  return "'" + test::BuiltToolPath("zyn-headless") + "'";
}

TEST(ZynHeadlessIntegrationTest, BadInputEndsWithItsStatusAndNamesTheProblem) {
  test::TempFolder folder;
  test::WriteFileBytes(folder.File("plain"), "x");
  const std::string home = " --home '" + folder.File("home") + "'";
  const struct {
    std::string Arguments;
    int Status;
    std::string Text;
  } cases[] = {
      {"--bogus", 2, "unknown option --bogus"},
      {"--seconds 0 --source DemoData", 2, "invalid --seconds 0"},
      {home + " --seconds 1", 2, "no configured source"},
      {home + " --source /no/such/file --seconds 1", 1, "Cannot open /no/such/file: "},
      {" --settings '" + folder.Path().string() + "'", 1, folder.Path().string()},
      {" --home '" + folder.File("plain") + "'", 1, folder.File("plain")},
  };
  for (const auto& row : cases) {
    const test::TToolRun run = test::RunCommand(Tool() + " " + row.Arguments);
    // On failure, the arguments and the tool's standard error are printed beside the status.
    EXPECT_EQ(run.Status, row.Status) << row.Arguments << "\n" << run.Err;
    EXPECT_THAT(run.Err, HasSubstr(row.Text)) << row.Arguments;
  }
}

TEST(ZynHeadlessIntegrationTest, TwoDemoSourcesPrintStatusAndTheirLogFiles) {
  test::TempFolder folder;
  const test::TToolRun run =
      test::RunCommand(Tool() + " --home '" + folder.File("home") +
                       "' --source DemoData --source DemoData --interval 100 --seconds 3");
  ASSERT_EQ(run.Status, 0) << run.Err;
  for (const char* source : {"A", "B"}) {
    // Each source must be open with an rps value starting with a nonzero digit, a lost count, an
    // f1 value and at least one adev entry.
    const std::regex streaming(std::string(" src=") + source +
                               R"( open=1 rps=[1-9]\d* lost=\d+ f1=\d\S* .*adev@\S+=\S+)");
    EXPECT_TRUE(std::regex_search(run.Out, streaming)) << source << "\n" << run.Out;
  }
  EXPECT_THAT(run.Out, HasSubstr("log file: " + folder.File("home") + "/Logs/PhaseFreq_A_1"));
  EXPECT_THAT(run.Out, HasSubstr("log file: " + folder.File("home") + "/Logs/PhaseFreq_B_2"));
  // A short run leaves no .tmp file beside the settings and writes no Session_0_ keys into them.
  EXPECT_FALSE(std::filesystem::exists(folder.File("home") + "/ZYN_App.ini.tmp"));
  EXPECT_THAT(test::ReadFileBytes(folder.File("home") + "/ZYN_App.ini"),
              Not(HasSubstr("Session_0_")))
      << "a quick run writes no settings";
}

// The settings of two simulated counters and one log configuration over both.
std::string TwoSessionSettings(const std::string& logFile) {
  // The text is built in memory with TAppSettings and joined with CRLF, the line end the settings
  // store writes. One log definition spans the channels of both sessions, with its file name set,
  // and the sampler saves it into the same settings.
  TAppSettings settings;
  settings.SetValue("INI_Version", 6);
  settings.SetValue("SessionCount", 2);
  for (const char* prefix : {"Session_0_", "Session_1_"}) {
    settings.SetValue(std::string(prefix) + "OpenString", "DemoData");
    settings.SetValue(std::string(prefix) + "ConnectionType", 8);
  }
  TLogDefinition definition(PhaseFrequencyOfAllChannels(0));
  definition.AddDefinition(PhaseFrequencyOfAllChannels(1));
  definition.FFileName = logFile;
  TZYN_MultiSampler sampler(-1, TLogOptions{});
  sampler.AddDefinition(definition);
  sampler.SaveSettings(settings);
  // A key the tool does not set itself, checked after the run to have survived the tool's save.
  settings.SetValue("View_1_Id", 1);
  std::string text;
  for (const std::string& line : settings.Lines()) text += line + "\r\n";
  return text;
}

TEST(ZynHeadlessIntegrationTest, ASettingsFileRunStoppedBySigtermClosesInOrder) {
  test::TempFolder folder;
  const std::string home = folder.File("home");
  std::filesystem::create_directories(home);
  test::WriteFileBytes(home + "/ZYN_App.ini", TwoSessionSettings(folder.File("lab.txt")));

  // The shell starts the tool in the background, sends SIGTERM after three seconds, waits, and
  // echoes its exit status into standard output. status=0 means a SIGTERM stop ends normally.
  const test::TToolRun run = test::RunCommand(
      Tool() + " --home '" + home + "' --status-every 0 & pid=$!; sleep 3; kill -TERM $pid; " +
      "wait $pid; echo status=$?");
  EXPECT_THAT(run.Out, HasSubstr("status=0")) << run.Err;
  const std::string saved = test::ReadFileBytes(home + "/ZYN_App.ini");
  EXPECT_THAT(saved, HasSubstr("Session_0_OpenString=DemoData"));
  EXPECT_THAT(saved, HasSubstr("Session_1_OpenString=DemoData"));
  EXPECT_THAT(saved, HasSubstr("Log_DefsCount="));
  EXPECT_THAT(saved, HasSubstr("View_1_Id=1"));
  EXPECT_FALSE(std::filesystem::exists(home + "/ZYN_App.ini.tmp"));
  const std::string::size_type at = run.Out.find("log file: ");
  ASSERT_NE(at, std::string::npos) << run.Out;
  // 10 is the length of "log file: "; the path runs to the end of that output line.
  const std::string logFile = run.Out.substr(at + 10, run.Out.find('\n', at) - at - 10);
  const std::string log = test::ReadFileBytes(logFile);
  EXPECT_THAT(log, HasSubstr("Frequency [Hz]"));
  // Channels A1 and B1 in one file show that both sessions feed the shared definition.
  EXPECT_THAT(log, HasSubstr("1:QDM_A1"));
  EXPECT_THAT(log, HasSubstr("1:QDM_B1"));
}

TEST(ZynHeadlessIntegrationTest, LinksNoQt) {
  // ldd lists the shared libraries the tool loads; no name may contain "Qt".
  const test::TToolRun run = test::RunCommand("ldd " + Tool());
  ASSERT_EQ(run.Status, 0);
  EXPECT_THAT(run.Out, Not(HasSubstr("Qt")));
}

}  // namespace
}  // namespace zyn
