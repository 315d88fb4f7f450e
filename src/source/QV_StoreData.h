#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "platform/ExclusiveFileLock.h"
#include "source/QV_StoreDataLoader.h"
#include "source/QV_StoreRecord.h"

// The measurement archive of a local TCP data server: the raw reports of each minute become one
// record in a minute file, and at every change of the hour the minute files are merged into the
// archive files of their hours.
//
// Threads. The report thread calls TakeData, which only appends to the minute in memory; the
// store's writer thread writes the finished minutes and runs the merges, in the order they were
// asked for. Request threads look files up and read them; a lock on the folders lets them pick
// their files while no record is being appended and no merge is being renamed into place, and
// they read only the bytes that were there when they picked them.
//
// Crash safety. A record is one write; a record cut off at the end of a file is cut away before
// the next one is appended, and readers stop before it. A merge writes a temporary file, syncs
// it and renames it into place before it deletes the minute files, and a minute file whose first
// record the archive already holds is not merged twice. At start the minute files of past hours
// are merged; the state file is written by temporary file and rename and removed once read.

namespace zyn {

class TStoreDataClass {
 public:
  static constexpr std::string_view kCurrentFolder = "MeasuringData_Current/";
  static constexpr std::string_view kArchiveFolder = "MeasuringData_Archive/";
  static constexpr std::string_view kLockFileName = "Measuring Data Write Access is exclusive";
  static constexpr std::string_view kStateFileName = "StoreData.ini";
  static constexpr std::string_view kDebugTag = "TStoreDataClass";

  struct TCreated {
    std::unique_ptr<TStoreDataClass> Store;
    // Why there is none.
    std::string Error;
  };

  // Takes the lock of `rootPath` (a "/" is appended when missing), restores the state and merges
  // the minute files of past hours. A lock held by another store (this or another process)
  // refuses: "Storage Root Directory " + root + " is already used by " + its holder. The clock
  // must outlive the store; it gives UTC.
  static TCreated Create(int logId, std::string rootPath, bool storageEnabled,
                         const Clock& clock = SystemClock(), TStoreErrorHandler onError = {});
  // Writes the minute in memory, saves the state and removes the lock.
  ~TStoreDataClass();
  TStoreDataClass(const TStoreDataClass&) = delete;
  TStoreDataClass& operator=(const TStoreDataClass&) = delete;

  // Enabling creates missing folders.
  void SetStorageEnabled(bool enabled);
  bool StorageEnabled() const { return FStorageEnabled; }

  // One report: its length byte and its bytes. Report thread only; no file is touched here.
  void TakeData(std::string_view lengthAndReport);

  // Whether data of the hour of `time` are on disk (its archive file or its minute files).
  bool IsArchiveData(TDateTime time) const;
  // Archive path + the name of the hour's archive file.
  std::string GetArchiveFilename(TDateTime time) const;
  // The record that holds `time` (start at or before it, end at or after it) or, with `after`,
  // the first record that starts at or after it; across hour and day boundaries.
  bool GetData(TStoreDataRecord& record, TDateTime time, bool after = false) const;
  // The files of the hour of `time` in their order: its archive file, then its minute files not
  // merged yet. Each reader sees the file as it was when it was picked.
  std::vector<TStoreRecordReader> OpenHourReaders(TDateTime time) const;

  // Waits until the writer has done everything asked of it so far.
  void Flush();

  const std::string& RootPath() const { return FRootPath; }
  const std::string& CurrentPath() const { return FCurrentPath; }
  const std::string& ArchivePath() const { return FArchivePath; }

 private:
  enum class TTaskKind : std::uint8_t { Append, Merge, CheckFolders };

  struct TTask {
    TTaskKind Kind = TTaskKind::Append;
    // Append: the minute file and its record, the 20 head bytes first.
    std::string FileName;
    std::string Record;
    // Merge: every minute file of an hour before this one.
    std::int64_t HourMs = 0;
  };

  TStoreDataClass(int logId, std::string rootPath, bool storageEnabled, const Clock& clock,
                  TStoreErrorHandler onError);
  std::string TakeLock();
  void Restart();

  // ----- In memory, under FLock -----
  std::int64_t NowMs() const;
  void StartMinuteLocked(std::int64_t nowMs);
  void FinishMinuteLocked(std::int64_t nowMs);
  void Enqueue(TTask task);

  // ----- Writer thread -----
  void WriterLoop(std::stop_token stop);
  void Run(TTask& task);
  void CreateFolders();
  void AppendRecord(const std::string& fileName, std::string_view record);
  void CutTornTail(const std::string& path);
  void MergePastHours(std::int64_t hourMs);
  void MergeHour(std::int64_t hourMs, const std::vector<std::string>& minuteFiles);
  int CopyRecords(TStoreRecordReader& reader, std::FILE* out, std::vector<char>& piece);
  void WriteStateFile();
  void ReadStateFile();

  // ----- Files -----
  std::vector<std::string> MinuteFileNames() const;
  std::vector<std::string> ArchiveFileNames() const;
  std::vector<std::string> MinuteFilesOfHour(std::int64_t hourMs) const;
  bool FindRecord(const std::string& path, TDateTime time, bool after,
                  TStoreDataRecord& record) const;

  void ReportError(std::string_view text) const;
  void Log(std::string_view text) const;

  const int FLogId;
  const Clock& FClock;
  const std::string FRootPath;
  const std::string FCurrentPath;
  const std::string FArchivePath;
  TStoreErrorHandler FOnError;
  std::atomic<bool> FStorageEnabled;
  TExclusiveFileLock FExclusiveLock;

  // The minute being collected.
  std::mutex FLock;
  bool FMinuteOpen = false;
  std::int64_t FMinuteStartMs = 0;
  std::int64_t FStartCurrentMs = 0;
  std::int64_t FHourMs = 0;
  std::string FData;
  // The fullest minute so far: a new minute's buffer gets that much room at once.
  std::size_t FLargestMinuteBytes = 0;

  // The writer's queue; finished records hand their buffers back for reuse.
  std::mutex FTaskLock;
  std::condition_variable_any FTaskReady;
  std::condition_variable FTasksDone;
  std::deque<TTask> FTasks;
  bool FWriterBusy = false;
  std::vector<std::string> FFreeBuffers;
  std::jthread FWriter;

  // Held exclusively while a record is appended or a merge is put into place.
  mutable std::shared_mutex FFilesLock;
};

// "YYYYMMDD_hhnnss.dat" of a time.
std::string StoreFileName(TDateTime time);
// The time a store file name stands for; nothing for any other name.
std::optional<TDateTime> StoreFileTime(std::string_view fileName);

}  // namespace zyn
