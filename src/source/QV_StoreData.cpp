/*
 * Keeps a rolling on-disk store of reports. Reports that arrive within one clock minute are
 * gathered in memory behind a record head, and each finished minute is appended as one record to a
 * per-minute file in the current folder. One writer thread works through a queue of append, merge
 * and folder tasks, and at each hour change it merges the minute files of every earlier hour into
 * one archive file per hour. FLock guards the open minute, FTaskLock guards the queue and recycled
 * buffers, and FFilesLock keeps shared readers apart from appends and archive swaps. Create must
 * take the root's lock file before anything else runs.
 */
#include "source/QV_StoreData.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/App_Settings.h"
#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/UserFolders.h"
#include "source/QV_ConnectionString.h"

namespace zyn {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;
// The length of a "yyyymmdd_hhnnss" stamp, so a store file name is 19 characters with its suffix.
constexpr std::size_t kStampLength = 15;
constexpr std::string_view kFileSuffix = ".dat";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kCopyPiece = 65536;
// At most this many emptied record buffers are kept for reuse.
constexpr std::size_t kFreeBufferLimit = 4;

std::int64_t ToMs(TDateTime time) {
  return std::llround(time * kMsPerDay);
}

TDateTime FromMs(std::int64_t ms) {
  return static_cast<double>(ms) / kMsPerDay;
}

std::int64_t Floor(std::int64_t ms, std::int64_t unit) {
  // For non-negative times this rounds down to a multiple of unit; example: 3,725,000 ms with an
  // hour unit gives 3,600,000.
  return ms - ms % unit;
}

std::string FileNameOfMs(std::int64_t ms) {
  return StoreFileName(FromMs(ms));
}

std::vector<std::string> StoreFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error ends the scan quietly and returns the names found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (StoreFileTime(name)) names.push_back(std::move(name));
  }
  // Only names that pass StoreFileTime are kept; because the stamp has a fixed width, sorted order
  // is also time order.
  std::sort(names.begin(), names.end());
  return names;
}

std::int64_t HourOfName(const std::string& name) {
  // The parsed time is dereferenced, so this is only called with names that StoreFilesIn already
  // accepted.
  return Floor(ToMs(*StoreFileTime(name)), kMsPerHour);
}

std::string SystemText(int error) {
  // The system text is put on a line of its own.
  return "\r\n" + SystemErrorText(error);
}

}  // namespace

std::string StoreFileName(TDateTime time) {
  return FormatDateTime("yyyymmdd_hhnnss", time) + std::string(kFileSuffix);
}

std::optional<TDateTime> StoreFileTime(std::string_view fileName) {
  // The exact length and the suffix must both match before the first 15 characters are parsed as
  // the stamp.
  if (fileName.size() != kStampLength + kFileSuffix.size() || !fileName.ends_with(kFileSuffix)) {
    return std::nullopt;
  }
  return ParseArchiveTime(fileName.substr(0, kStampLength));
}

// ---------------------------------------------------------------------------------------------
// Creation and end

TStoreDataClass::TCreated TStoreDataClass::Create(int logId, std::string rootPath,
                                                  bool storageEnabled, const Clock& clock,
                                                  TStoreErrorHandler onError) {
  TCreated created;
  std::unique_ptr<TStoreDataClass> store(new TStoreDataClass(
      logId, WithTrailingSlash(std::move(rootPath)), storageEnabled, clock, std::move(onError)));
  // Nothing is started when the root's lock cannot be taken: the result then carries the error and
  // no store.
  created.Error = store->TakeLock();
  if (!created.Error.empty()) return created;
  store->Restart();
  created.Store = std::move(store);
  return created;
}

TStoreDataClass::TStoreDataClass(int logId, std::string rootPath, bool storageEnabled,
                                 const Clock& clock, TStoreErrorHandler onError)
    : FLogId(logId),
      FClock(clock),
      FRootPath(std::move(rootPath)),
      FCurrentPath(FRootPath + std::string(kCurrentFolder)),
      FArchivePath(FRootPath + std::string(kArchiveFolder)),
      FOnError(std::move(onError)),
      FStorageEnabled(storageEnabled) {}

TStoreDataClass::~TStoreDataClass() {
  // A store that never took its lock also never ran Restart, so there is no writer or minute to
  // close.
  if (!FExclusiveLock.Held()) return;
  {
    std::lock_guard lock(FLock);
    // The open minute is handed to the queue as the last append, with now as its end time.
    if (FMinuteOpen) FinishMinuteLocked(NowMs());
  }
  if (FWriter.joinable()) {
    // The writer works through every queued task before it exits, so the state file below lists
    // the minute files as they end up.
    FWriter.request_stop();
    FWriter.join();
  }
  WriteStateFile();
  FExclusiveLock.Release();
}

std::string TStoreDataClass::TakeLock() {
  std::error_code ignored;
  // Errors are ignored here; the lock attempt below reports the outcome.
  fs::create_directories(FRootPath, ignored);
  const std::string lockFile = FRootPath + std::string(kLockFileName);
  const TExclusiveFileLock::TResult result = FExclusiveLock.Acquire(lockFile, ProcessIdentity());
  switch (result.State) {
    case TExclusiveFileLock::TState::Acquired:
      return {};
    case TExclusiveFileLock::TState::HeldByOther:
      return "Storage Root Directory " + FRootPath + " is already used by " + result.Holder;
    case TExclusiveFileLock::TState::Failed:
      break;
  }
  return "Storage Root Directory " + FRootPath + ": " + lockFile + SystemText(result.Error);
}

void TStoreDataClass::Restart() {
  // Temporary files are left only by merges that stopped before their rename and kept their minute
  // files, so deleting them here loses no data.
  if (FStorageEnabled) CreateFolders();
  std::error_code ignored;
  for (const std::string& name : {FArchivePath, FCurrentPath}) {
    for (fs::directory_iterator it(name, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->path().extension() == kTempSuffix) fs::remove(it->path(), ignored);
    }
    // Cleared so that a failed scan of the archive folder still lets the current folder be
    // scanned.
    ignored.clear();
  }
  ReadStateFile();
  // Every hour before the present one is merged here, on the calling thread, before the writer
  // starts.
  FHourMs = Floor(NowMs(), kMsPerHour);
  MergePastHours(FHourMs);
  FWriter = std::jthread([this](std::stop_token stop) { WriterLoop(stop); });
}

void TStoreDataClass::ReportError(std::string_view text) const {
  // A given error handler takes the place of the logger.
  if (FOnError) {
    FOnError(text);
  } else if (LoggerActive(FLogId)) {
    LoggerError(FLogId, std::string(kDebugTag) + std::string(text));
  }
}

void TStoreDataClass::Log(std::string_view text) const {
  if (!LoggerActive(FLogId)) return;
  LoggerLogIt(FLogId, std::string(kDebugTag) + std::string(text));
}

// ---------------------------------------------------------------------------------------------
// Taking reports

std::int64_t TStoreDataClass::NowMs() const {
  return Floor(ToMs(FClock.UtcNow()), kMsPerSecond);
}

void TStoreDataClass::SetStorageEnabled(bool enabled) {
  const bool was = FStorageEnabled.exchange(enabled);
  // Only a switch from off to on asks the writer to create the folders.
  if (enabled && !was) Enqueue({TTaskKind::CheckFolders, {}, {}, 0});
}

void TStoreDataClass::TakeData(std::string_view lengthAndReport) {
  // While storage is off, reports are dropped and the open minute is left untouched.
  if (!FStorageEnabled) return;
  const std::int64_t nowMs = NowMs();
  std::lock_guard lock(FLock);
  // A report belongs to the minute in which it arrived.
  if (FMinuteOpen && nowMs >= FMinuteStartMs + kMsPerMinute) FinishMinuteLocked(nowMs);
  if (!FMinuteOpen) StartMinuteLocked(nowMs);
  FData.append(lengthAndReport);
}

void TStoreDataClass::StartMinuteLocked(std::int64_t nowMs) {
  FMinuteOpen = true;
  // FMinuteStartMs names the minute file, while FStartCurrentMs is the first report's own time for
  // the record head.
  FMinuteStartMs = Floor(nowMs, kMsPerMinute);
  FStartCurrentMs = nowMs;
  {
    std::lock_guard tasks(FTaskLock);
    // The largest one: the minute just handed over may already be back, small as it may be.
    const auto largest = std::max_element(
        FFreeBuffers.begin(), FFreeBuffers.end(),
        [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    if (largest != FFreeBuffers.end()) {
      FData = std::move(*largest);
      FFreeBuffers.erase(largest);
    }
  }
  // As much room as the fullest minute so far took: a buffer that came back small grows once
  // here, not report by report.
  FData.reserve(FLargestMinuteBytes);
  // Room for the head, filled in when the minute is written.
  FData.assign(kStoreRecordHeadBytes, '\0');
  const std::int64_t hourMs = Floor(FMinuteStartMs, kMsPerHour);
  if (hourMs != FHourMs) {
    // Every hour change merges, also after a pause that skipped hours.
    FHourMs = hourMs;
    // In TakeData, FinishMinuteLocked runs before this, so the old hour's last append is queued
    // ahead of this merge and becomes part of it.
    Enqueue({TTaskKind::Merge, {}, {}, hourMs});
  }
}

void TStoreDataClass::FinishMinuteLocked(std::int64_t nowMs) {
  FMinuteOpen = false;
  // This is counted even for a minute with no reports; such a minute is then dropped and not
  // written.
  FLargestMinuteBytes = std::max(FLargestMinuteBytes, FData.size());
  if (FData.size() <= kStoreRecordHeadBytes) return;
  // The head gets the first report's time, the closing time and the byte length of the reports
  // that follow it.
  const TStoreRecordHead head{FromMs(FStartCurrentMs), FromMs(nowMs),
                              static_cast<std::uint32_t>(FData.size() - kStoreRecordHeadBytes)};
  WriteStoreRecordHead(head,
                       std::span<std::uint8_t, kStoreRecordHeadBytes>(
                           reinterpret_cast<std::uint8_t*>(FData.data()), kStoreRecordHeadBytes));
  Enqueue({TTaskKind::Append, FileNameOfMs(FMinuteStartMs), std::move(FData), 0});
  // The moved-from buffer is cleared to a known empty state; the next minute takes a recycled
  // buffer.
  FData.clear();
}

void TStoreDataClass::Enqueue(TTask task) {
  {
    std::lock_guard lock(FTaskLock);
    FTasks.push_back(std::move(task));
  }
  // The writer is notified after the lock is released, so it can wake without waiting on it.
  FTaskReady.notify_one();
}

void TStoreDataClass::Flush() {
  std::unique_lock lock(FTaskLock);
  // WriterLoop signals this after each task that leaves the queue empty and again when it exits.
  FTasksDone.wait(lock, [this] { return FTasks.empty() && !FWriterBusy; });
}

// ---------------------------------------------------------------------------------------------
// Writer thread

void TStoreDataClass::WriterLoop(std::stop_token stop) {
  std::unique_lock lock(FTaskLock);
  while (true) {
    // A stop lets the writer finish what was asked before it.
    FTaskReady.wait(lock, stop, [this] { return !FTasks.empty(); });
    // After the wait the queue can be empty only when a stop was asked, so queued tasks are always
    // run before the loop ends.
    if (FTasks.empty()) break;
    TTask task = std::move(FTasks.front());
    FTasks.pop_front();
    // The busy flag covers the time a popped task runs outside the lock, so Flush cannot return
    // while it is still being written.
    FWriterBusy = true;
    // Tasks run without the lock, so TakeData can keep queueing tasks during disk work.
    lock.unlock();
    Run(task);
    lock.lock();
    FWriterBusy = false;
    // The append buffer comes back emptied but keeps its capacity for a later minute.
    if (task.Kind == TTaskKind::Append && FFreeBuffers.size() < kFreeBufferLimit) {
      task.Record.clear();
      FFreeBuffers.push_back(std::move(task.Record));
    }
    if (FTasks.empty()) FTasksDone.notify_all();
  }
  FTasksDone.notify_all();
}

void TStoreDataClass::Run(TTask& task) {
  try {
    switch (task.Kind) {
      case TTaskKind::Append:
        AppendRecord(task.FileName, task.Record);
        break;
      case TTaskKind::Merge:
        MergePastHours(task.HourMs);
        break;
      case TTaskKind::CheckFolders:
        CreateFolders();
        break;
    }
  } catch (const std::exception& error) {
    // A failing task is reported, and the writer goes on with the next one.
    ReportError(".Writer: " + std::string(error.what()));
  }
}

void TStoreDataClass::CreateFolders() {
  for (const std::string& folder : {FCurrentPath, FArchivePath}) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) ReportError(" Error on creating folder: " + folder + SystemText(error.value()));
  }
}

void TStoreDataClass::CutTornTail(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return;
  std::uint64_t whole = 0;
  TStoreDataLoader loader([](std::string_view) {});
  // Nothing is done when the file is missing, its records cannot be measured, or the records fill
  // it exactly; example: a 1,000-byte file holding 900 bytes of whole records is cut to 900.
  if (!loader.WholeRecordsSize(path, whole) || whole >= size) return;
  Log(".SaveCurrent: incomplete record cut off " + path + " at byte " + std::to_string(whole));
  fs::resize_file(path, whole, error);
  if (error) ReportError(" Error on saving current file: " + path + SystemText(error.value()));
}

void TStoreDataClass::AppendRecord(const std::string& fileName, std::string_view record) {
  const std::string path = FCurrentPath + fileName;
  // Exclusive, so readers that hold the shared lock never see a file in the middle of an append.
  std::unique_lock files(FFilesLock);
  // A torn tail left by an interrupted earlier write is cut first, so the new record starts on a
  // record boundary.
  CutTornTail(path);
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) {
    ReportError(" Error on saving current file: " + path + SystemText(errno));
    return;
  }
  // Unbuffered: the whole record goes to the system in one write.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
  // errno is saved before fclose can change it; when the write succeeded but the close failed,
  // fclose's errno is reported instead.
  const int error = errno;
  if (std::fclose(file) != 0 || !written) {
    ReportError(" Error on saving current file: " + path + SystemText(written ? errno : error));
  }
}

void TStoreDataClass::MergePastHours(std::int64_t hourMs) {
  std::vector<std::string> names = MinuteFileNames();
  // The names are sorted, so each hour's files sit together; example: 09:58, 09:59, 10:00 and
  // 11:03 with hourMs at 11:00 merge hour 9 from two files and hour 10 from one, and 11:03 stays.
  while (!names.empty()) {
    const std::int64_t hour = HourOfName(names.front());
    if (hour >= hourMs) break;
    std::vector<std::string> ofHour;
    while (!names.empty() && HourOfName(names.front()) == hour) {
      ofHour.push_back(FCurrentPath + names.front());
      names.erase(names.begin());
    }
    MergeHour(hour, ofHour);
  }
}

// 0, or the errno of a failed write; a read failure leaves its text in the reader.
int TStoreDataClass::CopyRecords(TStoreRecordReader& reader, std::FILE* out,
                                 std::vector<char>& piece) {
  TStoreRecordHead head;
  // Each head is written again from its parsed form, then its data is copied piece by piece until
  // the reader gives no more.
  while (reader.NextHead(head)) {
    std::uint8_t bytes[kStoreRecordHeadBytes];
    WriteStoreRecordHead(head, bytes);
    if (std::fwrite(bytes, 1, sizeof bytes, out) != sizeof bytes) return errno;
    for (std::size_t got; (got = reader.ReadData(piece)) > 0;) {
      if (std::fwrite(piece.data(), 1, got, out) != got) return errno;
    }
  }
  return 0;
}

// The hour's archive file is rebuilt in a temporary file from its whole records and the minute
// files, then put in place; only then do the minute files go. A failure keeps every minute file
// for the next merge.
void TStoreDataClass::MergeHour(std::int64_t hourMs, const std::vector<std::string>& minuteFiles) {
  const std::string archive = FArchivePath + FileNameOfMs(hourMs);
  const std::string temp = archive + std::string(kTempSuffix);
  std::error_code ignored;
  fs::create_directories(FArchivePath, ignored);
  std::vector<TStoreRecordHead> archived;
  TStoreRecordReader reader;
  if (reader.Open(archive)) {
    // Heads that are already archived are collected first, to spot minute files that an earlier
    // merge archived but did not remove.
    for (TStoreRecordHead head; reader.NextHead(head);) archived.push_back(head);
  }
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (out == nullptr) {
    ReportError(" Error on saving archive file: " + temp + SystemText(errno));
    return;
  }
  std::vector<char> piece(kCopyPiece);
  // The reader is opened again to copy the archive's whole records into the temporary file.
  int error = reader.Open(archive) ? CopyRecords(reader, out, piece) : 0;
  std::vector<std::string> merged;
  for (const std::string& minuteFile : minuteFiles) {
    if (error != 0) break;
    if (!reader.Open(minuteFile)) {
      ReportError(".SaveArchive: Can't read file: " + minuteFile);
      // An unreadable minute file is left out of this merge and kept, because it never enters
      // merged.
      continue;
    }
    TStoreRecordHead first;
    if (reader.NextHead(first) &&
        std::find(archived.begin(), archived.end(), first) != archived.end()) {
      Log(".SaveArchive: already in " + archive + ": " + minuteFile);
      merged.push_back(minuteFile);
      continue;
    }
    reader.Open(minuteFile);
    error = CopyRecords(reader, out, piece);
    if (error == 0 && !reader.Error().empty()) {
      ReportError(".SaveArchive: Can't read file: " + minuteFile);
      // A read failure partway through stops the merge in the same way as a write failure.
      error = EIO;
    }
    merged.push_back(minuteFile);
  }
  if (std::fclose(out) != 0 && error == 0) error = errno;
  // The temporary file reaches the disk before it replaces the archive.
  if (error == 0) error = SyncFileToDisk(temp);
  // Exclusive from here on, so no reader opens the archive while it is replaced or the minute
  // files while they are removed.
  std::unique_lock files(FFilesLock);
  if (error == 0) {
    fs::rename(temp, archive, ignored);
    error = ignored.value();
  }
  if (error != 0) {
    ReportError(" Error on saving archive file: " + archive + SystemText(error));
    fs::remove(temp, ignored);
    return;
  }
  // The folder is synced so that the rename is on disk before any minute file is deleted.
  SyncFileToDisk(FArchivePath);
  for (const std::string& minuteFile : merged) fs::remove(minuteFile, ignored);
  Log(".SaveArchive: " + std::to_string(merged.size()) + " minute files -> " + archive);
}

// ---------------------------------------------------------------------------------------------
// State file

void TStoreDataClass::WriteStateFile() {
  std::error_code error;
  if (!fs::is_directory(FCurrentPath, error)) return;
  const std::vector<std::string> waiting = MinuteFileNames();
  TAppSettings state;
  // ReadStateFile reads back only CurrentStartTime and ArchivListCount, and only for the log.
  state.SetValue("CurrentStartTime", FormatDateTime("yyyymmdd_hhnnss", FromMs(FMinuteStartMs)));
  state.SetValue("DataListCount", 0);
  state.SetValue("ArchivFileName", FArchivePath + FileNameOfMs(FHourMs));
  // The minute files still waiting for a merge are listed one by one, numbered from 1.
  state.SetValue("ArchivListCount", static_cast<int>(waiting.size()));
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    state.SetValue("CurrentFile" + std::to_string(i + 1), FCurrentPath + waiting[i]);
  }
  if (!state.SaveSettings(FCurrentPath + std::string(kStateFileName))) {
    ReportError(" Error on saving state file: " + state.LastSaveError());
  }
}

// The folders themselves say what is waiting; the state file only tells the log where the last
// run stopped.
void TStoreDataClass::ReadStateFile() {
  const std::string name = FCurrentPath + std::string(kStateFileName);
  std::error_code error;
  if (!fs::exists(name, error)) return;
  TAppSettings state;
  state.LoadFromFile(name);
  Log(".Restart: CurrentStartTime=" + state.FindValue("CurrentStartTime").value_or("") +
      ", ArchivListCount=" + state.FindValue("ArchivListCount").value_or("0"));
  // Removed after reading, so a later restart does not log the same state again.
  fs::remove(name, error);
}

// ---------------------------------------------------------------------------------------------
// Lookups

std::vector<std::string> TStoreDataClass::MinuteFileNames() const {
  return StoreFilesIn(FCurrentPath);
}

std::vector<std::string> TStoreDataClass::ArchiveFileNames() const {
  return StoreFilesIn(FArchivePath);
}

std::vector<std::string> TStoreDataClass::MinuteFilesOfHour(std::int64_t hourMs) const {
  std::vector<std::string> names = MinuteFileNames();
  std::erase_if(names, [hourMs](const std::string& name) { return HourOfName(name) != hourMs; });
  return names;
}

bool TStoreDataClass::IsArchiveData(TDateTime time) const {
  const std::int64_t hourMs = Floor(ToMs(time), kMsPerHour);
  std::shared_lock files(FFilesLock);
  std::error_code error;
  // True for an hour that has an archive file or minute files still waiting to be merged.
  return fs::exists(FArchivePath + FileNameOfMs(hourMs), error) ||
         !MinuteFilesOfHour(hourMs).empty();
}

std::string TStoreDataClass::GetArchiveFilename(TDateTime time) const {
  return FArchivePath + FileNameOfMs(Floor(ToMs(time), kMsPerHour));
}

std::vector<TStoreRecordReader> TStoreDataClass::OpenHourReaders(TDateTime time) const {
  const std::int64_t hourMs = Floor(ToMs(time), kMsPerHour);
  // The archive comes first, then the hour's minute files in time order; missing files are
  // skipped, and files that fail to open are reported and skipped.
  std::vector<std::string> paths{FArchivePath + FileNameOfMs(hourMs)};
  std::vector<TStoreRecordReader> readers;
  std::shared_lock files(FFilesLock);
  for (const std::string& name : MinuteFilesOfHour(hourMs)) paths.push_back(FCurrentPath + name);
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    TStoreRecordReader reader;
    if (reader.Open(path)) {
      readers.push_back(std::move(reader));
    } else {
      ReportError(reader.Error());
    }
  }
  return readers;
}

bool TStoreDataClass::FindRecord(const std::string& path, TDateTime time, bool after,
                                 TStoreDataRecord& record) const {
  TStoreRecordReader reader;
  if (!reader.Open(path)) return false;
  TStoreRecordHead head;
  while (reader.NextHead(head)) {
    const bool found =
        after ? head.StartTime >= time : head.StartTime <= time && head.EndTime >= time;
    if (!found) continue;
    record = {head.StartTime, head.EndTime, std::string(head.Length, '\0')};
    // True only when the whole data length is read.
    return reader.ReadData(record.Data) == head.Length;
  }
  return false;
}

bool TStoreDataClass::GetData(TStoreDataRecord& record, TDateTime time, bool after) const {
  const std::int64_t hourMs = Floor(ToMs(time), kMsPerHour);
  std::vector<std::string> paths;
  {
    std::shared_lock files(FFilesLock);
    // A record may reach into the next hour: the hour before is searched too.
    const std::string from = FileNameOfMs(hourMs - kMsPerHour);
    // Example: time 10:30 without after searches names from 09:00 up to but not including 11:00;
    // with after there is no upper bound.
    const std::string to = after ? std::string() : FileNameOfMs(hourMs + kMsPerHour);
    // Archive files come before minute files, each list is in time order, and the first file that
    // holds a match wins.
    for (const auto& [folder, names] : {std::pair{FArchivePath, ArchiveFileNames()},
                                        std::pair{FCurrentPath, MinuteFileNames()}}) {
      for (const std::string& name : names) {
        if (name >= from && (to.empty() || name < to)) paths.push_back(folder + name);
      }
    }
  }
  for (const std::string& path : paths) {
    if (FindRecord(path, time, after, record)) return true;
  }
  return false;
}

}  // namespace zyn
