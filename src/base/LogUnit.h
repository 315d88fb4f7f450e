#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zyn {

class Clock;

enum class TLogLimitType { logUnlimited = 0, logOverwrite = 1, logCreateNew = 2 };

// The registry of message logs. A log is addressed by its id, the index in the registry; -1 or
// an id without a logger makes every call do nothing. Ids are never reused during a run.

// Creates a logger that reads time from `clock` (the system clock when none is given); the
// clock must outlive the logger, which lives until the end of the process. -1 when the
// registry is full.
int LoggerNew();
int LoggerNew(const Clock& clock);

void LoggerLogIt(int id, std::string_view text);
void LoggerWarning(int id, std::string_view text);
void LoggerError(int id, std::string_view text);
void LoggerException(int id, std::string_view text, const std::exception& exception);
void LoggerAppend(int id, std::string_view text);
void LoggerNewLine(int id);
// True while a file is open.
bool LoggerEnabled(int id);
// True when a line would be kept anywhere (file or memory ring): callers check this before
// they build the text of a line.
bool LoggerActive(int id);
std::string LoggerFileName(int id);
void LoggerSetFile(int id, const std::string& name, bool errorLog);
std::string LoggerErrorMsg(int id);
void LoggerSetHeaderLines(int id, std::vector<std::string> lines);
void LoggerSetLimit(int id, TLogLimitType kind, std::uint32_t size);
void LoggerSetSaveEnabled(int id, bool on);
void LoggerSetSavePath(int id, const std::string& folder);

// The writer of one message log. Any thread may call any method; each call holds the logger's
// own lock, including the limit check and file switch it may trigger. The registry functions
// above are the usual way in; the class is public for owners that keep a logger of their own.
class TLogger {
 public:
  static constexpr std::uint32_t kDefaultSizeLimit = 20971520;
  static constexpr int kSavedLimit = 1000;

  TLogger(int id, const Clock& clock);
  // Logs "TLogger.Destroy(id)" and closes the file with the deletion rules.
  ~TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  void LogIt(std::string_view text);
  void LogError(std::string_view text);
  void LogWarning(std::string_view text);
  // The error line, the exception's class and message, the call stack; then the exception dump
  // when no file is open and memory keeping is on.
  void LogException(std::string_view text, const std::exception& exception);
  void LogAppend(std::string_view text);
  void LogNewLine();

  void SetLimit(TLogLimitType aType, std::uint32_t aSize);
  // A new name (or the same one after a limit change) closes the current file and opens the
  // new one; an empty name switches file logging off.
  void SetLogFileName(const std::string& name);
  // Takes errorLog only together with a name, so that switching off keeps the current mode.
  void SetFile(const std::string& name, bool errorLog);
  void SetHeaderLines(std::vector<std::string> lines);
  void SetSaveEnabled(bool on);
  // Created when missing; kept with a trailing "/".
  void SetSavePath(const std::string& folder);

  int Id() const { return Fid; }
  // The file actually opened (time stamp added for logCreateNew); empty without file.
  std::string LogFileName() const;
  std::string ErrorMsg() const;
  std::string SavePath() const;
  bool Enabled() const { return FFileOpen.load(std::memory_order_relaxed); }
  bool Active() const {
    return FFileOpen.load(std::memory_order_relaxed) || FSaveOn.load(std::memory_order_relaxed);
  }

 private:
  bool HasFile() const { return FLogFile >= 0; }
  void PutLine(std::string_view prefix, std::string_view text, bool userLine);
  void PutFileLine(std::string_view text);
  void FormatLine(std::string_view prefix, std::string_view text);
  void AppendStamp();
  bool WriteToFile(std::string_view bytes);
  void StoreInRing();
  void ErrorLine(std::string_view text);
  void CheckLimits();
  void OverwriteFromStart();
  void SwitchToNextFile(bool byTime);
  void AssignFileName(const std::string& name);
  void HandlePreviousFile();
  std::string NextInternName() const;
  void OpenFile(std::string internName);
  void CloseFile(bool switchOff);
  void ApplyDeletionRules();
  void DropFile();
  void WriteExceptionDump();
  void ForgetStamp();
  void Publish();
  std::string NowText(std::string_view format) const;

  mutable std::mutex FLock;
  const int Fid;
  const Clock& FClock;
  int FLogFile = -1;
  bool FFileIsRegular = false;
  std::int64_t FPosition = 0;
  std::string FLogFileName;
  std::string FInternLogFileName;
  std::uint32_t FLogSizeLimit = 0;
  TLogLimitType FLogLimitType = TLogLimitType::logUnlimited;
  bool FLogLimitsChanged = false;
  bool FErrorLog = false;
  bool FErrorOccurred = false;
  bool FPreviousErrorOccurred = false;
  std::string FPreviousFilename;
  // Monotonic milliseconds, so that a wall clock change does not switch files.
  std::int64_t FOpenTime = 0;
  // Milliseconds of the local time of the last line; -1 after a file was opened or closed.
  std::int64_t FLastTime = -1;
  // 0 (no thread has it) after a file was opened or closed.
  std::uint32_t FLastThreadId = 0;
  bool FNewLined = true;
  bool FisEmpty = true;
  std::vector<std::string> FHeaderLines;
  std::string FErrorMsg;
  bool FSaveEnabled = false;
  std::vector<std::string> FSavedArray;
  int FSaveIndex = 0;
  bool FSaveFull = false;
  std::string FSavePath;
  // The line being written; its storage is reused from line to line.
  std::string FLine;
  std::atomic<bool> FFileOpen{false};
  std::atomic<bool> FSaveOn{false};
};

}  // namespace zyn
