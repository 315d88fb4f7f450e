/*
 * Tests the store in a temporary root driven by a fake clock. Reports taken through TakeData
 * collect per minute into records of minute files in the current folder. Once the hour changes,
 * whether while running or on reopening, the minute files of past hours are merged into one
 * archive file per hour. The fixture opens stores whose error callback collects messages, moves
 * the clock only forward, and reads files back through TStoreDataLoader with the same callback. A
 * last test uses the loader alone on a hand-built file.
 */
#include "source/QV_StoreData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/BigEndian.h"
#include "platform/ExclusiveFileLock.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_TcpRequest.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

namespace fs = std::filesystem;

// The parsed time is dereferenced unchecked, so only well-formed stamps such as "20240501_105930"
// may be passed.
TDateTime At(const char* stamp) {
  return *ParseArchiveTime(stamp);
}

// A stored report: its length byte, code and content.
std::string Report(std::uint16_t code, const std::string& content) {
  // The length byte counts the two code bytes plus the content but not itself. For example, 198
  // content bytes give 200, and the report is 201 bytes long. It is a single byte, so content
  // above 253 bytes would not fit.
  std::string report = BigEndianBytes16(code) + content;
  return std::string(1, static_cast<char>(report.size())) + report;
}

// Seven bytes with the length byte; the four-byte value lets tests tell each report and record
// apart.
std::string Seconds(std::uint32_t value) {
  return Report(0x7015, BigEndianBytes32(value));
}

class StoreDataTest : public ::testing::Test {
 protected:
  // The clock starts at `stamp`, UTC.
  void StartAt(const char* stamp) { clock = std::make_unique<test::FakeClock>(At(stamp)); }

  // A creation error fails the running test, but the store, possibly null, is still returned, so
  // callers that need it check it themselves.
  std::unique_ptr<TStoreDataClass> Open(bool enabled = true) {
    TStoreDataClass::TCreated created = TStoreDataClass::Create(
        -1, root, enabled, *clock, [this](std::string_view text) { errors.emplace_back(text); });
    EXPECT_TRUE(created.Error.empty()) << created.Error;
    return std::move(created.Store);
  }

  // Moves the clock to `stamp` (never back) and stores one report there.
  void TakeAt(TStoreDataClass& store, const char* stamp, const std::string& report) {
    // The difference in days is turned into whole milliseconds. For example, 10:59:30 to 10:59:45
    // gives 15000, and a stamp earlier than the clock stops the helper.
    const std::int64_t ms = std::llround((At(stamp) - clock->UtcNow()) * kMsPerDay);
    ASSERT_GE(ms, 0) << stamp;
    clock->AdvanceMs(ms);
    store.TakeData(report);
  }

  // Sorted so comparisons with expected vectors do not depend on the order of the directory
  // listing.
  std::vector<std::string> Names(std::string_view subfolder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root + std::string(subfolder))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The index of the last record is discarded. Reader complaints land in the same errors list as
  // the store's.
  std::vector<TStoreDataRecord> Records(const std::string& path) {
    std::vector<TStoreDataRecord> records;
    int last = -1;
    TStoreDataLoader loader([this](std::string_view text) { errors.emplace_back(text); });
    EXPECT_TRUE(loader.LoadFromFile(path, records, last)) << path;
    return records;
  }

  std::string Current(const char* name) const {
    return root + std::string(TStoreDataClass::kCurrentFolder) + name;
  }
  std::string Archive(const char* name) const {
    return root + std::string(TStoreDataClass::kArchiveFolder) + name;
  }

  test::TempFolder folder;
  // Declared after folder because members initialise in declaration order. The trailing slash lets
  // folder and file names be appended directly.
  const std::string root = folder.File("QV/5000") + "/";
  std::unique_ptr<test::FakeClock> clock;
  std::vector<std::string> errors;
};

// Four reports fall at 10:59:30, 10:59:45, 11:00:00 and 11:00:05. The take at 11:00:00 closes
// minute 10:59 with two reports, and because the hour changed, that minute goes straight into the
// archive of hour 10.
TEST_F(StoreDataTest, MinutesBecomeRecordsAndTheHourChangeMergesThemIntoTheirHour) {
  StartAt("20240501_105930");
  auto store = Open();
  for (const char* stamp :
       {"20240501_105930", "20240501_105945", "20240501_110000", "20240501_110005"}) {
    TakeAt(*store, stamp, Seconds(1));
  }
  store->Flush();
  // The minute 10:59 went into the archive of 10:00 as the hour changed.
  EXPECT_TRUE(Names(TStoreDataClass::kCurrentFolder).empty());
  EXPECT_EQ(Names(TStoreDataClass::kArchiveFolder),
            std::vector<std::string>{"20240501_100000.dat"});
  std::vector<TStoreDataRecord> records = Records(Archive("20240501_100000.dat"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].StartTime, At("20240501_105930"));
  // EndTime is the time of the report that began the next minute, not of the minute's last report.
  EXPECT_EQ(records[0].EndTime, At("20240501_110000"));
  EXPECT_EQ(records[0].Data, Seconds(1) + Seconds(1));

  // Closing minute 11:00, which holds the reports of 11:00:00 and 11:00:05, into a current minute
  // file.
  TakeAt(*store, "20240501_110100", Seconds(2));
  store->Flush();
  records = Records(Current("20240501_110000.dat"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].StartTime, At("20240501_110000"));
  EXPECT_EQ(records[0].Data, Seconds(1) + Seconds(1));
  // The archived hour 10 and the current hour 11 both count, from 10:30 up to 11:59:59, but 12:00
  // does not.
  EXPECT_TRUE(store->IsArchiveData(At("20240501_103000")));
  EXPECT_TRUE(store->IsArchiveData(At("20240501_115959")));
  EXPECT_FALSE(store->IsArchiveData(At("20240501_120000")));
  EXPECT_EQ(store->GetArchiveFilename(At("20240501_101234")), Archive("20240501_100000.dat"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(StoreDataTest, ReportsAreStoredByteForByte) {
  StartAt("20240501_100000");
  auto store = Open();
  // Bytes with the high bit set, and a length byte of 200 above 127, must come back unchanged.
  const std::string big = Report(0x0900, std::string(198, '\xBD'));
  ASSERT_EQ(big.size(), 201u);
  EXPECT_EQ(static_cast<unsigned char>(big[0]), 200);
  TakeAt(*store, "20240501_100001", big);
  TakeAt(*store, "20240501_100100", Seconds(7));
  store->Flush();
  const std::vector<TStoreDataRecord> records = Records(Current("20240501_100000.dat"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Data, big);
}

// A pause over an hour: the minute before it still goes into its own hour.
TEST_F(StoreDataTest, APauseOverAnHourFilesTheMinuteInItsOwnHour) {
  StartAt("20240501_105950");
  auto store = Open();
  TakeAt(*store, "20240501_105950", Seconds(1));
  // The closing report falls in hour 12, yet minute 10:59 is filed under hour 10. Hour 11 gets
  // nothing, as the check at 11:00 shows.
  TakeAt(*store, "20240501_121000", Seconds(2));
  store->Flush();
  EXPECT_EQ(Names(TStoreDataClass::kArchiveFolder),
            std::vector<std::string>{"20240501_100000.dat"});
  TStoreDataRecord record;
  ASSERT_TRUE(store->GetData(record, At("20240501_105955")));
  EXPECT_EQ(record.Data, Seconds(1));
  EXPECT_FALSE(store->IsArchiveData(At("20240501_110000")));
}

TEST_F(StoreDataTest, ARestartInTheSameMinuteAppendsToItsMinuteFile) {
  StartAt("20240501_110510");
  auto store = Open();
  TakeAt(*store, "20240501_110510", Seconds(1));
  // Closing leaves the state file in the current folder, and the next Open removes it. The second
  // report of minute 11:05 is then appended as a second record rather than replacing the first.
  store.reset();
  EXPECT_TRUE(fs::exists(Current(std::string(TStoreDataClass::kStateFileName).c_str())));
  store = Open();
  EXPECT_FALSE(fs::exists(Current(std::string(TStoreDataClass::kStateFileName).c_str())));
  TakeAt(*store, "20240501_110540", Seconds(2));
  store.reset();
  const std::vector<TStoreDataRecord> records = Records(Current("20240501_110500.dat"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Data, Seconds(1));
  EXPECT_EQ(records[1].Data, Seconds(2));
}

TEST_F(StoreDataTest, ARestartInALaterHourMergesWhatThePastHoursLeft) {
  StartAt("20240501_110510");
  auto store = Open();
  TakeAt(*store, "20240501_110510", Seconds(1));
  store.reset();
  // Reopening at 12:05:10 finds minute 11:05 in a past hour, merges it into the archive and
  // empties the current folder.
  clock->AdvanceMs(3'600'000);
  store = Open();
  EXPECT_TRUE(Names(TStoreDataClass::kCurrentFolder).empty());
  const std::vector<TStoreDataRecord> records = Records(Archive("20240501_110000.dat"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Data, Seconds(1));
}

// A crash after the merged archive was put in place, before its minute files were deleted.
TEST_F(StoreDataTest, AMinuteFileTheArchiveAlreadyHoldsIsNotMergedTwice) {
  StartAt("20240501_110510");
  auto store = Open();
  TakeAt(*store, "20240501_110510", Seconds(1));
  TakeAt(*store, "20240501_110610", Seconds(2));
  store->Flush();
  // The bytes of minute 11:05 are kept so they can be put back once the take at 12:00:00 has
  // merged hour 11 and deleted its minute files.
  const std::string minute = test::ReadFileBytes(Current("20240501_110500.dat"));
  TakeAt(*store, "20240501_120000", Seconds(3));
  store->Flush();
  store.reset();
  test::WriteFileBytes(Current("20240501_110500.dat"), minute);
  clock->AdvanceMs(60'000);
  // Opened one minute later, the store must drop the restored file and leave the archive at its
  // two records.
  store = Open();
  const std::vector<TStoreDataRecord> records = Records(Archive("20240501_110000.dat"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Data, Seconds(1));
  EXPECT_EQ(records[1].Data, Seconds(2));
  EXPECT_FALSE(fs::exists(Current("20240501_110500.dat")));
}

// What a write cut off by a crash leaves: readers stop before it, the next append cuts it away.
TEST_F(StoreDataTest, ATornTailIsReportedByReadersAndCutBeforeTheNextRecord) {
  StartAt("20240501_110510");
  auto store = Open();
  TakeAt(*store, "20240501_110510", Seconds(1));
  store.reset();
  const std::string path = Current("20240501_110500.dat");
  const std::string whole = test::ReadFileBytes(path);
  // A whole copy followed by all but the last three bytes of another copy, so the second record is
  // cut off.
  test::WriteFileBytes(path, whole + whole.substr(0, whole.size() - 3));
  EXPECT_EQ(Records(path).size(), 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Incomplete record at the end of file " + path + " after byte " +
                           std::to_string(whole.size()));
  store = Open();
  TakeAt(*store, "20240501_110520", Seconds(2));
  store.reset();
  const std::vector<TStoreDataRecord> records = Records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Data, Seconds(2));
  // No new error shows that the append cut the torn bytes away instead of writing after them.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(StoreDataTest, MinutesAcrossMidnightAreMergedAndFoundOnBothDays) {
  StartAt("20240229_235800");
  auto store = Open();
  // Every 30 s from 23:58:00 to 00:02:00.
  for (std::uint32_t i = 0; i <= 8; ++i) {
    // Values 1 to 9 at 23:58:00, 23:58:30 … 00:02:00. Minute 23:59 holds values 3 and 4, and
    // minute 00:01 holds 7 and 8. The report at 00:02:00 opens a minute not yet written, so only
    // two minute files exist. 2024-02-29 is a leap day, so the next day is March 1.
    TakeAt(*store, ArchiveStamp(At("20240229_235800") + i * 30.0 / 86400).c_str(), Seconds(i + 1));
  }
  store->Flush();
  EXPECT_EQ(Names(TStoreDataClass::kArchiveFolder),
            std::vector<std::string>{"20240229_230000.dat"});
  EXPECT_EQ(Names(TStoreDataClass::kCurrentFolder),
            (std::vector<std::string>{"20240301_000000.dat", "20240301_000100.dat"}));
  EXPECT_EQ(Records(Archive("20240229_230000.dat")).size(), 2u);
  TStoreDataRecord record;
  ASSERT_TRUE(store->GetData(record, At("20240229_235910")));
  EXPECT_EQ(record.Data, Seconds(3) + Seconds(4));
  ASSERT_TRUE(store->GetData(record, At("20240301_000110")));
  EXPECT_EQ(record.Data, Seconds(7) + Seconds(8));
  // The first record after a time, found on the next day.
  ASSERT_TRUE(store->GetData(record, At("20240229_235940"), true));
  EXPECT_EQ(record.StartTime, At("20240301_000000"));
  EXPECT_TRUE(store->IsArchiveData(At("20240229_235959")));
  EXPECT_TRUE(store->IsArchiveData(At("20240301_000000")));
  EXPECT_EQ(store->OpenHourReaders(At("20240229_235000")).size(), 1u);
  EXPECT_EQ(store->OpenHourReaders(At("20240301_000000")).size(), 2u);
}

TEST_F(StoreDataTest, LocksHeldElsewhereRefuseAndLeftOverLocksAreTakenOver) {
  StartAt("20240501_110000");
  const std::string lockFile = root + std::string(TStoreDataClass::kLockFileName);
  {
    auto first = Open();
    // A second store on the same root, of this very program, is refused as well.
    const TStoreDataClass::TCreated second = TStoreDataClass::Create(-1, root, true, *clock);
    EXPECT_FALSE(second.Store);
    EXPECT_EQ(second.Error,
              "Storage Root Directory " + root + " is already used by " + ProcessIdentity());
  }
  EXPECT_FALSE(fs::exists(lockFile));
  {
    TExclusiveFileLock foreign;
    // The text given to the foreign lock is what the refusal quotes, so the lock file carries its
    // holder's identity.
    ASSERT_EQ(foreign.Acquire(lockFile, "/opt/lab/zyn-app (process 1)").State,
              TExclusiveFileLock::TState::Acquired);
    const TStoreDataClass::TCreated refused = TStoreDataClass::Create(-1, root, true, *clock);
    EXPECT_EQ(refused.Error, "Storage Root Directory " + root +
                                 " is already used by /opt/lab/zyn-app (process 1)");
  }
  // A lock file nobody holds: its program ended without removing it.
  test::WriteFileBytes(lockFile, "/opt/lab/zyn-app (process 2)");
  auto store = Open();
  ASSERT_TRUE(store);
  // Taking over the stale lock rewrites its text with this process's identity.
  EXPECT_EQ(test::ReadFileBytes(lockFile), ProcessIdentity());
}

TEST_F(StoreDataTest, TakingAReportAllocatesNothingOnceTheMinuteBufferIsWarm) {
  StartAt("20240501_110000");
  auto store = Open();
  const std::string report = Report(0x0900, std::string(64, '\x11'));
  // A new minute takes a buffer the writer gave back. The writer may give back the minute just
  // handed over before the next one starts; then that one buffer serves alone until a new
  // minute finds none free. Full minutes until two large buffers take turns.
  for (const char* minute : {"20240501_110100", "20240501_110200", "20240501_110300"}) {
    // Two thousand 67-byte reports, about 134 kB per minute, grow the buffers to full size before
    // measuring.
    for (int i = 0; i < 2000; ++i) store->TakeData(report);
    TakeAt(*store, minute, report);
    store->Flush();
  }
  const std::size_t before = test::ThreadAllocations();
  // The clock stays at 11:03:00, so none of the measured takes crosses a minute.
  for (int i = 0; i < 1000; ++i) store->TakeData(report);
  EXPECT_EQ(test::ThreadAllocations() - before, 0u);
}

TEST_F(StoreDataTest, ADisabledStoreKeepsNothing) {
  StartAt("20240501_110000");
  auto store = Open(false);
  TakeAt(*store, "20240501_110001", Seconds(1));
  TakeAt(*store, "20240501_110200", Seconds(2));
  store->Flush();
  // While disabled, minutes 11:00 and 11:02 leave no current folder at all.
  EXPECT_FALSE(fs::exists(root + std::string(TStoreDataClass::kCurrentFolder)));
  store->SetStorageEnabled(true);
  TakeAt(*store, "20240501_110201", Seconds(3));
  TakeAt(*store, "20240501_110300", Seconds(4));
  store->Flush();
  // Enabled at 11:02:00, minute 11:02 is closed by the take at 11:03:00 and yields one record.
  EXPECT_EQ(Records(Current("20240501_110200.dat")).size(), 1u);
}

TEST(StoreDataLoaderTest, RecordsReadBackFromAStreamAndCountsStopAtACutOffRecord) {
  test::TempFolder folder;
  const std::string path = folder.File("r.dat");
  std::string bytes;
  // The first record is 23 bytes in all, so its head takes 20 bytes before the three content
  // bytes.
  AppendStoreRecordHead(bytes, {1.5, 2.5, 3});
  bytes += "abc";
  // The second head claims 1000 bytes but only five follow. Counting therefore stops at one
  // record, and the whole-records size ends at byte 23.
  AppendStoreRecordHead(bytes, {3.0, 4.0, 1000});
  bytes += "short";
  test::WriteFileBytes(path, bytes);
  std::vector<std::string> errors;
  TStoreDataLoader loader([&](std::string_view text) { errors.emplace_back(text); });
  int count = -1;
  EXPECT_TRUE(loader.LoadRecordCountFromFile(path, count));
  EXPECT_EQ(count, 1);
  std::uint64_t size = 0;
  EXPECT_TRUE(loader.WholeRecordsSize(path, size));
  EXPECT_EQ(size, 23u);
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  TStoreDataRecord record;
  // Records are read one at a time from the open stream. Reading fails at the cut-off record.
  EXPECT_TRUE(loader.LoadFromStream(stream, record));
  EXPECT_EQ(record.StartTime, 1.5);
  EXPECT_EQ(record.Data, "abc");
  EXPECT_FALSE(loader.LoadFromStream(stream, record));
  std::fclose(stream);
  EXPECT_FALSE(loader.LoadRecordCountFromFile(folder.File("missing.dat"), count));
  // The message for a missing file begins with the path and a CRLF.
  EXPECT_EQ(errors.back().rfind("Error on reading file: " + folder.File("missing.dat") + "\r\n", 0),
            0u);
}

}  // namespace
}  // namespace zyn
