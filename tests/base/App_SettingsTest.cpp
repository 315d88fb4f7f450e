/*
 * Tests for TAppSettings, a key=value store kept as an ordered list of lines and saved to an ini
 * file. The fixture gives each test a temporary folder and a helper that writes raw file content
 * and then loads it. The tests check the exact bytes a save writes, the parsing of typed values,
 * the default a read appends for a missing key, key case rules, auto-save and version handling.
 * They also check that a failed load or a failed save leaves the file on disk unchanged.
 */
#include "base/App_Settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>

#include "support/TempFolder.h"

namespace zyn {
namespace {

using test::ReadFileBytes;
using test::WriteFileBytes;

// Writing NaN removes a key, and reading a missing key with a NaN default appends an empty value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class AppSettingsTest : public ::testing::Test {
 protected:
  std::string IniPath() const { return Folder.File("ZYN_App.ini"); }

  // A store loaded from a file that holds `content`.
  void LoadContent(TAppSettings& settings, const std::string& content) const {
    WriteFileBytes(IniPath(), content);
    settings.LoadFromFile(IniPath());
  }

  test::TempFolder Folder;
};

TEST_F(AppSettingsTest, WritesGoldenFileAndReadsItBack) {
  TAppSettings settings;
  settings.LoadFromFile(IniPath());
  // The store writes doubles with its own separator, which gives "Ratio=0,1" in the file.
  settings.FormatSettings.DecimalSeparator = ',';
  settings.SetValue("Flag", true);
  settings.SetValue("Off", false);
  settings.SetValue("Count", -42);
  // -1 cast to a 32-bit unsigned value is 4294967295, the largest value such a key holds.
  settings.SetUValue("Mask", static_cast<std::uint32_t>(-1));
  settings.SetValue("Ratio", 0.1);
  settings.SetValue("Big", 1e20);
  // CR and LF inside a value become two spaces, so the value stays on one line.
  settings.SetValue("Name", "two\r\nlines");
  settings.SetValue("Gone", kNaN);
  // Each read of a missing key appends Key=default in read order: NaN gives "Missing=", and 'x'
  // and "/data/" follow.
  EXPECT_TRUE(std::isnan(settings.GetValue("Missing", kNaN)));
  EXPECT_EQ(settings.GetValue("Sep", 'x'), 'x');
  EXPECT_EQ(settings.GetValue("Path", "/data/"), "/data/");
  // The version line is written last on save.
  settings.SetVersionFormat(6);
  ASSERT_TRUE(settings.SaveSettings());

  // Every line ends in CRLF, booleans are written as True/False, and 1e20 as "1e+20".
  EXPECT_EQ(ReadFileBytes(IniPath()),
            "Flag=True\r\nOff=False\r\nCount=-42\r\nMask=4294967295\r\nRatio=0,1\r\n"
            "Big=1e+20\r\nName=two  lines\r\nMissing=\r\nSep=x\r\nPath=/data/\r\n"
            "INI_Version=6\r\n");
  EXPECT_FALSE(std::filesystem::exists(IniPath() + ".tmp"));

  TAppSettings reread;  // reads the "," doubles with "." as its own separator
  reread.LoadFromFile(IniPath());
  EXPECT_TRUE(reread.ValuesLoaded());
  EXPECT_TRUE(reread.GetValue("Flag", false));
  EXPECT_FALSE(reread.GetValue("Off", true));
  EXPECT_EQ(reread.GetValue("Count", 0), -42);
  EXPECT_EQ(reread.GetUValue("Mask", 0), 4294967295u);
  EXPECT_EQ(reread.GetValue("Ratio", 0.0), 0.1);
  EXPECT_EQ(reread.GetValue("Big", 0.0), 1e20);
  EXPECT_EQ(reread.GetValue("Name", ""), "two  lines");
  // The empty value reads back as NaN rather than the default 1.0, matching how NaN was written.
  EXPECT_TRUE(std::isnan(reread.GetValue("Missing", 1.0)));
  EXPECT_EQ(reread.GetValue("Sep", 'y'), 'x');
  EXPECT_EQ(reread.VersionFormat(), 6);
  // The reload reproduces the writer's lines exactly.
  EXPECT_EQ(reread.Lines(), settings.Lines());
}

TEST_F(AppSettingsTest, ReadsAnyLineEndIgnoresKeyCaseAndKeepsLineOrder) {
  TAppSettings settings;
  // The content mixes LF and CRLF ends, two keys differing only in case, a line without '=', and
  // an empty line.
  LoadContent(settings, "Alpha=1\nbeta=Two\r\nALPHA=3\r\nno separator\n\nGamma=\r\n");
  EXPECT_TRUE(settings.ValuesLoaded());
  // Lookup ignores case and takes the first match: "alpha" gives 1, not 3.
  EXPECT_EQ(settings.GetValue("alpha", 0), 1);
  EXPECT_EQ(settings.GetValue("BETA", ""), "Two");
  EXPECT_FALSE(settings.FindValue("no separator"));
  EXPECT_EQ(settings.GetValue("Delta", 4), 4);
  ASSERT_TRUE(settings.SaveSettings());
  // The save keeps every line in order, including the duplicate, the line without '=' and the
  // empty one. It writes all ends as CRLF, then adds Delta from the read and INI_Version=0, since
  // no version was set.
  EXPECT_EQ(ReadFileBytes(IniPath()),
            "Alpha=1\r\nbeta=Two\r\nALPHA=3\r\nno separator\r\n\r\nGamma=\r\nDelta=4\r\n"
            "INI_Version=0\r\n");
}

TEST_F(AppSettingsTest, EmptyTextRemovesEveryLineOfTheKeyAndAReadAppendsTheDefault) {
  TAppSettings settings;
  LoadContent(settings, "Alpha=1\r\nBeta=2\r\nALPHA=3\r\n");
  // Empty text drops both Alpha and ALPHA, whatever their case.
  settings.SetValue("alpha", "");
  EXPECT_EQ(settings.Lines(), std::vector<std::string>{"Beta=2"});
  // With the key gone, the read appends Alpha=7 after the remaining lines.
  EXPECT_EQ(settings.GetValue("Alpha", 7), 7);
  EXPECT_EQ(settings.Lines(), (std::vector<std::string>{"Beta=2", "Alpha=7"}));
  settings.SetValue("Beta", kNaN);
  EXPECT_EQ(settings.Lines(), std::vector<std::string>{"Alpha=7"});
}

// A hand-edited line that does not parse gives the default and stays as the user wrote it.
TEST_F(AppSettingsTest, UnparsableNumbersGiveTheDefaultAndKeepTheLine) {
  const std::string content =
      "Int=12abc\r\nHuge=99999999999\r\nEmpty=\r\nDbl=1.2.3x\r\nBlank=  \r\n"
      "Card=4294967296\r\nWord=abc\r\nINI_Version=0\r\n";
  TAppSettings settings;
  LoadContent(settings, content);
  EXPECT_EQ(settings.GetValue("Int", 5), 5);
  EXPECT_EQ(settings.GetValue("Huge", 5), 5);
  EXPECT_EQ(settings.GetValue("Empty", 5), 5);
  EXPECT_EQ(settings.GetValue("Dbl", 2.5), 2.5);
  EXPECT_EQ(settings.GetValue("Blank", 2.5), 2.5);
  EXPECT_EQ(settings.GetUValue("Card", 7), 7u);
  EXPECT_EQ(settings.GetUValue("Word", 7), 7u);
  ASSERT_TRUE(settings.SaveSettings());
  EXPECT_EQ(ReadFileBytes(IniPath()), content);
}

struct StoredTextCase {
  const char* Text;
  char StoreSeparator;
  double Expected;
};

TEST_F(AppSettingsTest, ReadsDoublesWithEitherDecimalMarkBlanksAndExponents) {
  // Either '.' or ',' is taken as the decimal mark whatever the store's separator is. Surrounding
  // blanks, E exponents and "INF" are accepted too.
  const StoredTextCase cases[] = {
      {"1,5", '.', 1.5},        {"1.5", ',', 1.5},
      {" 2.5e3 ", '.', 2500.0}, {"1E-3", ',', 0.001},
      {"-4,25E+2", '.', -425},  {"7", ',', 7.0},
      {".5", '.', 0.5},         {"INF", '.', std::numeric_limits<double>::infinity()},
      {"1e+20", ',', 1e20},
  };
  for (const auto& c : cases) {
    TAppSettings settings;
    settings.FormatSettings.DecimalSeparator = c.StoreSeparator;
    settings.SetValue("X", c.Text);
    EXPECT_EQ(settings.GetValue("X", -1.0), c.Expected)
        << c.Text << " in a store with " << c.StoreSeparator;
  }
  TAppSettings settings;
  settings.SetValue("X", -std::numeric_limits<double>::infinity());
  // Negative infinity is written as text that reads back as negative infinity.
  EXPECT_EQ(settings.GetValue("X", 0.0), -std::numeric_limits<double>::infinity());
}

TEST_F(AppSettingsTest, OnlyTheExactTextTrueReadsTrue) {
  // Each of these reads false even with a true default; only the exact "True" reads true.
  for (const char* text : {"TRUE", "true", "1", "True ", "yes"}) {
    TAppSettings settings;
    settings.SetValue("B", text);
    EXPECT_FALSE(settings.GetValue("B", true)) << text;
  }
  TAppSettings settings;
  settings.SetValue("B", "True");
  EXPECT_TRUE(settings.GetValue("B", false));
}

TEST_F(AppSettingsTest, CardinalsAndChars) {
  TAppSettings settings;
  // -1 read as unsigned wraps to 4294967295 and surrounding blanks are accepted. A char read takes
  // the first character and falls back to the default on empty text.
  LoadContent(settings, "Max=4294967295\r\nMinusOne=-1\r\nPadded= 17 \r\nWord=xyz\r\nEmpty=\r\n");
  EXPECT_EQ(settings.GetUValue("Max", 0), 4294967295u);
  EXPECT_EQ(settings.GetUValue("MinusOne", 0), 4294967295u);
  EXPECT_EQ(settings.GetUValue("Padded", 0), 17u);
  EXPECT_EQ(settings.GetValue("Word", 'q'), 'x');
  EXPECT_EQ(settings.GetValue("Empty", 'q'), 'q');
  // The char read of the existing empty key appended nothing, so five lines remain.
  EXPECT_EQ(settings.Lines().size(), 5u);
}

TEST_F(AppSettingsTest, SixtyFourBitIntegersSurviveARoundTrip) {
  TAppSettings settings;
  // 2147483648 is one above the 32-bit signed maximum, and -9000000000 is below its minimum.
  LoadContent(settings, "Big=2147483648\r\nNegative=-9000000000\r\nWord=2GB\r\n");
  EXPECT_EQ(settings.GetInt64Value("Big", 0), 2147483648);
  EXPECT_EQ(settings.GetInt64Value("Negative", 0), -9000000000);
  EXPECT_EQ(settings.GetInt64Value("Word", 7), 7);
  EXPECT_EQ(settings.GetInt64Value("Missing", 5), 5);
  EXPECT_EQ(settings.FindValue("Missing"), "5");
  settings.SetInt64Value("Big", 4294967296);
  EXPECT_EQ(settings.FindValue("Big"), "4294967296");
}

TEST_F(AppSettingsTest, AutoSaveWritesOnlyAfterARealChange) {
  TAppSettings settings;
  LoadContent(settings, "Flag=True\r\n");
  settings.AutoSaveSettings = true;
  // The file is deleted after the load, so any save recreates it.
  std::filesystem::remove(IniPath());

  // Writing the same value, clearing an absent key and removing a prefix that matches nothing are
  // not changes, so none of them saves.
  settings.SetValue("Flag", true);
  settings.SetValue("Absent", "");
  settings.RemoveKeys("Nothing_");
  EXPECT_FALSE(std::filesystem::exists(IniPath()));

  settings.SetValue("Flag", false);
  // The first real change saves the whole store, with INI_Version=0 added.
  EXPECT_EQ(ReadFileBytes(IniPath()), "Flag=False\r\nINI_Version=0\r\n");
}

TEST_F(AppSettingsTest, PrefixesMatchWithLetterCase) {
  TAppSettings settings;
  // Prefix tests are case-sensitive, unlike key lookup, and look only at keys: "Other=Session_3"
  // does not match.
  LoadContent(settings, "Session_1_A=1\r\nsession_2_B=2\r\nOther=Session_3\r\n");
  EXPECT_TRUE(settings.TestKeys("Session_"));
  EXPECT_FALSE(settings.TestKeys("SESSION_"));
  settings.RemoveKeys("Session_");
  EXPECT_EQ(settings.Lines(), (std::vector<std::string>{"session_2_B=2", "Other=Session_3"}));
  EXPECT_FALSE(settings.TestKeys("Session_"));
}

TEST_F(AppSettingsTest, VersionFormatIsReReadAndOnlyRaised) {
  TAppSettings settings;
  LoadContent(settings, "INI_Version=3\r\n");
  EXPECT_EQ(settings.VersionFormat(), 3);
  settings.SetVersionFormat(5);
  // SetVersionFormat keeps the larger value, so 5 stays after 4.
  settings.SetVersionFormat(4);
  ASSERT_TRUE(settings.SaveSettings());
  EXPECT_EQ(ReadFileBytes(IniPath()), "INI_Version=5\r\n");

  // Setting the key itself lowers the version, because VersionFormat reads it back from the line.
  settings.SetValue("INI_Version", 2);
  EXPECT_EQ(settings.VersionFormat(), 2);
}

TEST_F(AppSettingsTest, AMissingFileIsCreatedEmpty) {
  TAppSettings settings;
  // A missing file is created empty. LoadError stays 0 and ValuesLoaded is false.
  settings.LoadFromFile(IniPath());
  EXPECT_EQ(settings.LoadError(), 0u);
  EXPECT_FALSE(settings.ValuesLoaded());
  EXPECT_TRUE(std::filesystem::is_regular_file(IniPath()));
  EXPECT_EQ(std::filesystem::file_size(IniPath()), 0u);
  EXPECT_EQ(settings.Filename(), IniPath());
}

TEST_F(AppSettingsTest, AnUnreadableFileIsNeverOverwritten) {
  // A folder at the ini path makes the load fail with EISDIR, yet reads still give and append
  // defaults.
  std::filesystem::create_directory(IniPath());
  WriteFileBytes(IniPath() + "/keep.txt", "user data");
  TAppSettings settings;
  settings.LoadFromFile(IniPath());
  EXPECT_EQ(settings.LoadError(), static_cast<std::uint32_t>(EISDIR));
  EXPECT_FALSE(settings.ValuesLoaded());
  EXPECT_EQ(settings.GetValue("A", 1), 1);

  // Saving over a file that failed to load is refused with a "could not be loaded" message, and
  // the folder and its content stay.
  EXPECT_FALSE(settings.SaveSettings());
  EXPECT_NE(settings.LastSaveError().find("could not be loaded"), std::string::npos)
      << settings.LastSaveError();
  EXPECT_TRUE(std::filesystem::is_directory(IniPath()));
  EXPECT_EQ(ReadFileBytes(IniPath() + "/keep.txt"), "user data");
  EXPECT_FALSE(std::filesystem::exists(IniPath() + ".tmp"));

  // Another file loses nothing by being written.
  const std::string other = Folder.File("Other.ini");
  // A save to another path is allowed and writes the lines gathered so far, here the appended A=1.
  EXPECT_TRUE(settings.SaveSettings(other));
  EXPECT_TRUE(settings.LastSaveError().empty());
  EXPECT_EQ(ReadFileBytes(other), "A=1\r\nINI_Version=0\r\n");
}

TEST_F(AppSettingsTest, ASaveIntoAFolderThatCannotExistFails) {
  // A parent path that is a plain file gives ENOTDIR on load, a failed save with a message, and a
  // failed save to an empty path.
  WriteFileBytes(Folder.File("plain"), "x");
  const std::string path = Folder.File("plain") + "/ZYN_App.ini";
  TAppSettings settings;
  settings.LoadFromFile(path);
  EXPECT_EQ(settings.LoadError(), static_cast<std::uint32_t>(ENOTDIR));
  settings.SetValue("A", 1);
  EXPECT_FALSE(settings.SaveSettings());
  EXPECT_FALSE(settings.LastSaveError().empty());
  EXPECT_FALSE(settings.SaveSettings(""));
}

// Lowers the file size limit of the process while it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // process. The old limit and handler are kept for the destructor, and Set reports whether
  // setrlimit succeeded.
  explicit FileSizeLimit(rlim_t bytes) {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit lowered = FOld;
    lowered.rlim_cur = bytes;
    FSet = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Set() const { return FSet; }

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
  bool FSet = false;
};

TEST_F(AppSettingsTest, ASaveThatFailsHalfWayLeavesTheOldFileIntact) {
  const std::string original = "Old=1\r\nINI_Version=6\r\n";
  TAppSettings settings;
  LoadContent(settings, original);
  // A 100000-byte value is far above the 4096-byte limit, so the write fails partway.
  settings.SetValue("Big", std::string(100000, 'b'));
  bool saved = true;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Set());
    saved = settings.SaveSettings();
  }
  EXPECT_FALSE(saved);
  EXPECT_NE(settings.LastSaveError().find("File too large"), std::string::npos)
      << settings.LastSaveError();
  // The error carries the system's message for the size failure, the original bytes stay, and no
  // .tmp file remains.
  EXPECT_EQ(ReadFileBytes(IniPath()), original);
  EXPECT_FALSE(std::filesystem::exists(IniPath() + ".tmp"));

  EXPECT_TRUE(settings.SaveSettings());
  // The old 22 bytes plus "Big=", 100000 b's and CRLF (4 + 100000 + 2 = 100006) give the new size.
  EXPECT_EQ(std::filesystem::file_size(IniPath()), original.size() + 100006u);
}

}  // namespace
}  // namespace zyn
