#include "base/LogUnit.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/Hex.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kStars = "*********************************************************";
constexpr std::string_view kKindNames[] = {"logUnlimited", "logOverwrite", "logCreateNew"};
constexpr std::int64_t kTimeLimitMs = 30 * 60 * 1000;
constexpr std::string_view kStampFormat = "hh:nn:ss.zzz";
constexpr std::string_view kDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";
constexpr int kMaxStackFrames = 64;

std::string_view KindName(TLogLimitType kind) {
  return kKindNames[static_cast<int>(kind)];
}

std::uint32_t CurrentThreadId() {
  thread_local const auto tid = static_cast<std::uint32_t>(::gettid());
  return tid;
}

bool IsRegularFile(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool PathExists(const std::string& name) {
  struct stat info {};
  return ::lstat(name.c_str(), &info) == 0;
}

// Splits "dir/name.ext" into "dir/name" and ".ext"; a name without extension keeps it all.
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= start) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

// base + ext, or base + "_2" + ext, "_3", ... when that exists, so no earlier file is truncated.
std::string UniqueName(const std::string& base, const std::string& ext) {
  std::string name = base + ext;
  for (int suffix = 2; PathExists(name); ++suffix) {
    name = base + "_" + std::to_string(suffix) + ext;
  }
  return name;
}

// The call stack of the logging thread, frames separated by " | " so that it stays one line.
std::string CaptureStack() {
  std::array<void*, kMaxStackFrames> frames{};
  const int count = ::backtrace(frames.data(), kMaxStackFrames);
  std::string text;
  if (count <= 1) return text;
  char** symbols = ::backtrace_symbols(frames.data(), count);
  if (symbols == nullptr) return text;
  // The first frame is this function.
  for (int i = 1; i < count; ++i) {
    if (i > 1) text += " | ";
    text += symbols[i];
  }
  std::free(symbols);
  return text;
}

// A dump that cannot be written is given up; logging goes on.
void WriteWholeFile(const std::string& name, std::string_view bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TLogger

TLogger::TLogger(int id, const Clock& clock) : Fid(id), FClock(clock) {}

TLogger::~TLogger() {
  std::lock_guard lock(FLock);
  PutLine("", "TLogger.Destroy(" + std::to_string(Fid) + ")", false);
  CloseFile(true);
}

void TLogger::LogIt(std::string_view text) {
  std::lock_guard lock(FLock);
  PutLine("", text, true);
}

void TLogger::LogError(std::string_view text) {
  std::lock_guard lock(FLock);
  ErrorLine(text);
}

void TLogger::LogWarning(std::string_view text) {
  std::lock_guard lock(FLock);
  PutLine("WARN:  ", text, true);
}

void TLogger::LogException(std::string_view text, const std::exception& exception) {
  if (!Active()) return;
  const std::string stack = CaptureStack();
  const std::string description = ExceptionClassName(exception) + " " + exception.what();
  std::lock_guard lock(FLock);
  ErrorLine(text);
  PutLine("EXCEP: ", description, true);
  PutLine("STACK: ", stack, true);
  if (!HasFile() && FSaveEnabled) WriteExceptionDump();
}

void TLogger::LogAppend(std::string_view text) {
  std::lock_guard lock(FLock);
  if (!HasFile()) return;
  FLine.clear();
  if (FNewLined) AppendStamp();
  FLine += text;
  if (!WriteToFile(FLine)) return;
  FNewLined = false;
  FisEmpty = false;
}

void TLogger::LogNewLine() {
  std::lock_guard lock(FLock);
  if (!HasFile() || FNewLined) return;
  if (!WriteToFile("\r\n")) return;
  FNewLined = true;
  CheckLimits();
}

void TLogger::SetLimit(TLogLimitType aType, std::uint32_t aSize) {
  std::lock_guard lock(FLock);
  std::uint32_t size = aSize;
  if (aType == TLogLimitType::logUnlimited) {
    size = 0;
  } else if (size == 0) {
    size = kDefaultSizeLimit;
  }
  if (aType == FLogLimitType && size == FLogSizeLimit) return;
  FLogLimitType = aType;
  FLogSizeLimit = size;
  FLogLimitsChanged = true;
}

void TLogger::SetLogFileName(const std::string& name) {
  std::lock_guard lock(FLock);
  AssignFileName(name);
}

void TLogger::SetFile(const std::string& name, bool errorLog) {
  std::lock_guard lock(FLock);
  if (!name.empty()) FErrorLog = errorLog;
  AssignFileName(name);
}

void TLogger::SetHeaderLines(std::vector<std::string> lines) {
  std::lock_guard lock(FLock);
  FHeaderLines = std::move(lines);
}

void TLogger::SetSaveEnabled(bool on) {
  std::lock_guard lock(FLock);
  FSaveEnabled = on;
  Publish();
}

void TLogger::SetSavePath(const std::string& folder) {
  std::string path = folder;
  if (!path.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    if (path.back() != '/') path += '/';
  }
  std::lock_guard lock(FLock);
  FSavePath = std::move(path);
}

std::string TLogger::LogFileName() const {
  std::lock_guard lock(FLock);
  return FInternLogFileName;
}

std::string TLogger::ErrorMsg() const {
  std::lock_guard lock(FLock);
  return FErrorMsg;
}

std::string TLogger::SavePath() const {
  std::lock_guard lock(FLock);
  return FSavePath;
}

// Everything below runs with FLock held.

void TLogger::PutLine(std::string_view prefix, std::string_view text, bool userLine) {
  if (HasFile()) {
    FLine.clear();
    if (!FNewLined) FLine += "\r\n";
    FormatLine(prefix, text);
    FLine += "\r\n";
    if (!WriteToFile(FLine)) return;
    FNewLined = true;
    if (!userLine) return;
    FisEmpty = false;
    CheckLimits();
  } else if (FSaveEnabled) {
    FLine.clear();
    FormatLine(prefix, text);
    StoreInRing();
  }
}

// The logger's own lines go into the file only and never start a limit check.
void TLogger::PutFileLine(std::string_view text) {
  if (!HasFile()) return;
  FLine.clear();
  if (!FNewLined) FLine += "\r\n";
  FormatLine("", text);
  FLine += "\r\n";
  if (WriteToFile(FLine)) FNewLined = true;
}

void TLogger::FormatLine(std::string_view prefix, std::string_view text) {
  AppendStamp();
  FLine += prefix;
  FLine += text;
}

// Time of day in columns 1-12 and thread in columns 14-21, each blank when unchanged.
void TLogger::AppendStamp() {
  const TDateTime now = FClock.LocalNow();
  const auto ms = static_cast<std::int64_t>(std::llround(now * kMsPerDay));
  if (ms != FLastTime) {
    FLastTime = ms;
    AppendDateTime(FLine, kStampFormat, DecodeDateTime(now));
  } else {
    FLine.append(kStampFormat.size(), ' ');
  }
  FLine += ' ';
  const std::uint32_t tid = CurrentThreadId();
  if (tid != FLastThreadId) {
    FLastThreadId = tid;
    AppendHex(FLine, tid, 8);
  } else {
    FLine.append(8, ' ');
  }
  FLine += ' ';
}

bool TLogger::WriteToFile(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(FLogFile, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      DropFile();
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    FPosition += written;
  }
  return true;
}

// Once every slot holds a line, assign() reuses the slot's storage.
void TLogger::StoreInRing() {
  if (FSavedArray.empty()) FSavedArray.resize(kSavedLimit);
  FSavedArray[static_cast<std::size_t>(FSaveIndex)].assign(FLine);
  if (++FSaveIndex == kSavedLimit) {
    FSaveIndex = 0;
    FSaveFull = true;
  }
}

// The flag is set before the line is written: should this line trigger a file switch, the
// file that holds the error must count as an error file.
void TLogger::ErrorLine(std::string_view text) {
  if (HasFile()) FErrorOccurred = true;
  PutLine("ERROR: ", text, true);
}

void TLogger::CheckLimits() {
  if (!HasFile()) return;
  const bool sizeReached = FLogLimitType != TLogLimitType::logUnlimited &&
                           FPosition >= static_cast<std::int64_t>(FLogSizeLimit);
  // Only time-stamped files switch by time: any other kind would reopen the same name and
  // truncate the file it just decided to keep.
  const bool timeReached = !sizeReached && FErrorLog &&
                           FLogLimitType == TLogLimitType::logCreateNew &&
                           FClock.MonotonicMs() - FOpenTime > kTimeLimitMs;
  if (sizeReached) {
    PutFileLine("LogSizeLimit (" + std::to_string(FLogSizeLimit) + ") reached " +
                NowText(kDateTimeFormat));
  } else if (timeReached) {
    PutFileLine("LogTimeLimit (half an hour) reached " + NowText(kDateTimeFormat));
  } else {
    return;
  }
  if (FLogLimitType == TLogLimitType::logOverwrite) {
    OverwriteFromStart();
  } else {
    SwitchToNextFile(timeReached);
  }
}

// Cuts the file here and continues at offset 0: the newest lines stand at the start and the
// closing asterisk block marks where they end.
void TLogger::OverwriteFromStart() {
  if (!HasFile()) return;
  if (FFileIsRegular && ::ftruncate(FLogFile, FPosition) != 0) {
    DropFile();
    return;
  }
  if (::lseek(FLogFile, 0, SEEK_SET) < 0) {
    DropFile();
    return;
  }
  FPosition = 0;
  ForgetStamp();
  PutFileLine("Log file overwritten: " + FInternLogFileName + ", " + NowText(kDateTimeFormat));
}

void TLogger::SwitchToNextFile(bool byTime) {
  if (!HasFile()) return;
  const std::string next = NextInternName();
  PutFileLine("Continue in next Log file: " + next);
  if (byTime) HandlePreviousFile();
  FPreviousFilename = FInternLogFileName;
  FPreviousErrorOccurred = FErrorOccurred;
  CloseFile(true);
  // A write failure on the way has dropped the file and the owner's name with it.
  if (FLogFileName.empty()) return;
  OpenFile(next);
}

void TLogger::HandlePreviousFile() {
  if (FPreviousFilename.empty()) return;
  if (FErrorOccurred || FPreviousErrorOccurred) {
    PutFileLine("keep Previous logfile: " + FPreviousFilename +
                " ErrorOccurred: actual=" + std::string(BoolText(FErrorOccurred)) +
                " Previous=" + std::string(BoolText(FPreviousErrorOccurred)));
  } else if (IsRegularFile(FPreviousFilename) && ::unlink(FPreviousFilename.c_str()) == 0) {
    PutFileLine("Previous logfile deleted: " + FPreviousFilename);
  } else {
    PutFileLine("Previous logfile delete failed: " + FPreviousFilename);
  }
}

std::string TLogger::NextInternName() const {
  if (FLogLimitType != TLogLimitType::logCreateNew) return FLogFileName;
  const auto [stem, ext] = SplitExtension(FLogFileName);
  return UniqueName(stem + "_" + NowText("YYYYMMDD_hhnnss"), ext);
}

void TLogger::AssignFileName(const std::string& name) {
  if (name == FLogFileName && !FLogLimitsChanged) return;
  FLogLimitsChanged = false;
  CloseFile(name.empty());
  FLogFileName = name;
  FInternLogFileName.clear();
  if (!name.empty()) OpenFile(NextInternName());
  Publish();
}

void TLogger::OpenFile(std::string internName) {
  // Time-stamped names never truncate an existing file; another writer may take a name
  // between the check and the open, so the exclusive open picks the next free one.
  const bool exclusive = FLogLimitType == TLogLimitType::logCreateNew;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(internName.c_str(), flags, 0666);
  for (int attempt = 0; fd < 0 && exclusive && errno == EEXIST && attempt < 100; ++attempt) {
    internName = NextInternName();
    fd = ::open(internName.c_str(), flags, 0666);
  }
  if (fd < 0) {
    FErrorMsg = "Logfile not created: " + internName;
    FLogFileName.clear();
    FInternLogFileName.clear();
    Publish();
    return;
  }
  struct stat info {};
  FFileIsRegular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  FLogFile = fd;
  FInternLogFileName = std::move(internName);
  FErrorMsg.clear();
  FPosition = 0;
  FOpenTime = FClock.MonotonicMs();
  FErrorOccurred = false;
  FNewLined = true;
  ForgetStamp();
  Publish();
  PutFileLine(NowText(kDateTimeFormat) + " Log file opened: " + FInternLogFileName);
  PutFileLine("ID=" + std::to_string(Fid) + ", SizeLimit=" + std::to_string(FLogSizeLimit) +
              ", Type=" + std::string(KindName(FLogLimitType)) +
              ", errorLog=" + std::string(BoolText(FErrorLog)));
  for (const std::string& header : FHeaderLines) PutFileLine(header);
  FisEmpty = true;
}

void TLogger::CloseFile(bool switchOff) {
  if (!HasFile()) return;
  if (FLogLimitType == TLogLimitType::logOverwrite) {
    if (WriteToFile("\r\n")) FNewLined = true;
    PutFileLine(kStars);
    PutFileLine(kStars);
    PutFileLine("Log file closed, " + NowText(kDateTimeFormat));
    PutFileLine(kStars);
    PutFileLine(kStars);
  } else {
    PutFileLine("Log file closed, " + NowText(kDateTimeFormat));
  }
  if (!HasFile()) return;
  ::close(FLogFile);
  FLogFile = -1;
  ForgetStamp();
  if (switchOff) ApplyDeletionRules();
  Publish();
}

// Only regular files are ever deleted: a log pointed at a device must not remove the device.
void TLogger::ApplyDeletionRules() {
  bool currentDeleted = false;
  if (FErrorLog && !FPreviousFilename.empty() && !FPreviousErrorOccurred &&
      IsRegularFile(FPreviousFilename)) {
    ::unlink(FPreviousFilename.c_str());
    currentDeleted = FPreviousFilename == FInternLogFileName;
    FPreviousFilename.clear();
  }
  const bool deleteCurrent = (FErrorLog && !FErrorOccurred) || FisEmpty;
  if (deleteCurrent && !currentDeleted && FFileIsRegular) ::unlink(FInternLogFileName.c_str());
}

// A write error ends file logging without a further line; the logger goes on as without file.
void TLogger::DropFile() {
  ::close(FLogFile);
  FLogFile = -1;
  FLogFileName.clear();
  FInternLogFileName.clear();
  FNewLined = true;
  ForgetStamp();
  Publish();
}

// Oldest line first: after the ring wrapped, from the write position to the end, then from
// the start to the write position.
void TLogger::WriteExceptionDump() {
  if (FSavePath.empty() || (!FSaveFull && FSaveIndex == 0)) return;
  std::string text;
  const auto appendLines = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      text += FSavedArray[static_cast<std::size_t>(i)];
      text += "\r\n";
    }
  };
  if (FSaveFull) appendLines(FSaveIndex, kSavedLimit);
  appendLines(0, FSaveIndex);
  const std::string base =
      FSavePath + "ExceptionLog_" + std::to_string(Fid) + "_" + NowText("YYYYMMDD_hhnnss.zzz");
  WriteWholeFile(UniqueName(base, ".txt"), text);
}

void TLogger::ForgetStamp() {
  FLastTime = -1;
  FLastThreadId = 0;
}

void TLogger::Publish() {
  FFileOpen.store(HasFile(), std::memory_order_relaxed);
  FSaveOn.store(FSaveEnabled, std::memory_order_relaxed);
}

std::string TLogger::NowText(std::string_view format) const {
  return FormatDateTime(format, FClock.LocalNow());
}

// ---------------------------------------------------------------------------------------------
// The registry

namespace {

// Loggers live in fixed segments whose pointers are published once and never move, so a
// lookup needs no lock while another thread adds a logger.
constexpr int kSegmentBits = 6;
constexpr int kSegmentSize = 1 << kSegmentBits;
constexpr int kMaxSegments = 1024;

struct TLoggerSegment {
  std::array<TLogger*, kSegmentSize> Entries{};
};

class TLoggerRegistry {
 public:
  // The system clock is created first so that it outlives the registry and its last lines.
  TLoggerRegistry() { SystemClock(); }
  TLoggerRegistry(const TLoggerRegistry&) = delete;
  TLoggerRegistry& operator=(const TLoggerRegistry&) = delete;

  // Runs at the very end of the process: the main log gets its last line, then every logger
  // closes its file. Later calls find no logger.
  ~TLoggerRegistry() {
    if (TLogger* mainLog = Find(0)) mainLog->LogIt("LogUnit.finalization");
    const int count = FCount.exchange(0, std::memory_order_acq_rel);
    for (int id = 0; id < count; ++id) delete Slot(id);
    for (auto& segment : FSegments) delete segment.load(std::memory_order_relaxed);
  }

  int Add(const Clock& clock) {
    std::lock_guard lock(FAddLock);
    const int id = FCount.load(std::memory_order_relaxed);
    const int segmentIndex = id >> kSegmentBits;
    if (segmentIndex >= kMaxSegments) return -1;
    auto& segment = FSegments[static_cast<std::size_t>(segmentIndex)];
    if (segment.load(std::memory_order_relaxed) == nullptr) {
      segment.store(new TLoggerSegment, std::memory_order_release);
    }
    Slot(id) = new TLogger(id, clock);
    // Publishing the count makes the segment and the entry visible to every lookup.
    FCount.store(id + 1, std::memory_order_release);
    return id;
  }

  TLogger* Find(int id) const {
    if (id < 0 || id >= FCount.load(std::memory_order_acquire)) return nullptr;
    return Slot(id);
  }

 private:
  TLogger*& Slot(int id) const {
    TLoggerSegment* segment =
        FSegments[static_cast<std::size_t>(id >> kSegmentBits)].load(std::memory_order_acquire);
    return segment->Entries[static_cast<std::size_t>(id & (kSegmentSize - 1))];
  }

  std::mutex FAddLock;
  std::atomic<int> FCount{0};
  std::array<std::atomic<TLoggerSegment*>, kMaxSegments> FSegments{};
};

// A function-local static: created by the first call (the main log at start), destroyed after
// every static object created later, which may still log while it goes.
TLoggerRegistry& Registry() {
  static TLoggerRegistry registry;
  return registry;
}

template <typename Action>
void WithLogger(int id, Action&& action) {
  if (TLogger* logger = Registry().Find(id)) action(*logger);
}

}  // namespace

int LoggerNew() {
  return Registry().Add(SystemClock());
}

int LoggerNew(const Clock& clock) {
  return Registry().Add(clock);
}

void LoggerLogIt(int id, std::string_view text) {
  WithLogger(id, [&](TLogger& logger) { logger.LogIt(text); });
}

void LoggerWarning(int id, std::string_view text) {
  WithLogger(id, [&](TLogger& logger) { logger.LogWarning(text); });
}

void LoggerError(int id, std::string_view text) {
  WithLogger(id, [&](TLogger& logger) { logger.LogError(text); });
}

void LoggerException(int id, std::string_view text, const std::exception& exception) {
  WithLogger(id, [&](TLogger& logger) { logger.LogException(text, exception); });
}

void LoggerAppend(int id, std::string_view text) {
  WithLogger(id, [&](TLogger& logger) { logger.LogAppend(text); });
}

void LoggerNewLine(int id) {
  WithLogger(id, [](TLogger& logger) { logger.LogNewLine(); });
}

bool LoggerEnabled(int id) {
  const TLogger* logger = Registry().Find(id);
  return logger != nullptr && logger->Enabled();
}

bool LoggerActive(int id) {
  const TLogger* logger = Registry().Find(id);
  return logger != nullptr && logger->Active();
}

std::string LoggerFileName(int id) {
  const TLogger* logger = Registry().Find(id);
  return logger != nullptr ? logger->LogFileName() : std::string();
}

void LoggerSetFile(int id, const std::string& name, bool errorLog) {
  WithLogger(id, [&](TLogger& logger) { logger.SetFile(name, errorLog); });
}

std::string LoggerErrorMsg(int id) {
  const TLogger* logger = Registry().Find(id);
  return logger != nullptr ? logger->ErrorMsg() : std::string();
}

void LoggerSetHeaderLines(int id, std::vector<std::string> lines) {
  WithLogger(id, [&](TLogger& logger) { logger.SetHeaderLines(std::move(lines)); });
}

void LoggerSetLimit(int id, TLogLimitType kind, std::uint32_t size) {
  WithLogger(id, [&](TLogger& logger) { logger.SetLimit(kind, size); });
}

void LoggerSetSaveEnabled(int id, bool on) {
  WithLogger(id, [&](TLogger& logger) { logger.SetSaveEnabled(on); });
}

void LoggerSetSavePath(int id, const std::string& folder) {
  WithLogger(id, [&](TLogger& logger) { logger.SetSavePath(folder); });
}

}  // namespace zyn
