#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zyn {

class Clock;

enum class TLogLimitType { logUnlimited = 0, logOverwrite = 1, logCreateNew = 2 };

// The registry of message logs. A log is addressed by its id, the index in the registry; -1 or
// an id without a logger makes every call do nothing. Ids are never reused during a run.

// Creates a logger that reads time from `clock` (the system clock when none is given).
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

}  // namespace zyn
