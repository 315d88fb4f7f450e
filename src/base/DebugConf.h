#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <string_view>

#include "base/App_Settings.h"

namespace zyn {

// The areas of the program whose logging the debug configuration switches; 0 is always on.
enum TDebugArea : int {
  daAlways = 0,
  daAllanChild = 1,
  daChildWin = 2,
  daGraphicChild = 3,
  daInfoChild = 4,
  daMain = 5,
  daMenu = 6,
  daMessages = 7,
  daSampler = 8,
  daSource = 9,
  daSync = 10,
  daTextChild = 11,
  daUserInput = 12,
  daReportThread = 13,
  daSteering = 14,
  daAllanData = 15,
};

// The debug configuration ("ZYN_DebugConf.ini"): Boolean keys that switch the logging of the
// program's areas into the main message log. The flags and the log id are read by any thread;
// loading and the per-session keys belong to the thread that owns the object.
class TDebugConf : public TAppSettings {
 public:
  static constexpr int kAreaCount = 15;

  // Loads the file and reads the area flags.
  explicit TDebugConf(const std::string& iniFileName);

  // Reads the 15 area keys into the flags.
  void GetConfig();
  // Reloads the same file, then reads the flags again.
  void UpdateConfig();

  // 0 is always on, 1 to 15 is the area's flag, anything else is off.
  bool IsOn(int flag) const;
  // The key "Source" + session index, whose default is the "Source" area.
  bool SourceEnabled(int sessionIndex);

  // The main message log; also receives this store's own failures.
  int LogId() const { return FLogId.load(std::memory_order_relaxed); }
  void SetLogId(int id);

  void Info(int flag, std::string_view text) const;
  void Warning(int flag, std::string_view text) const;
  void Error(int flag, std::string_view text) const;
  // Always written.
  void Error(std::string_view text, const std::exception& exception) const;

 private:
  std::array<std::atomic<bool>, kAreaCount + 1> FFlags{};
  std::atomic<int> FLogId{-1};
};

// The process-wide configuration, set by the application at start and cleared at shutdown
// (before the object goes). Without one, the functions below do nothing.
void SetDebugConf(TDebugConf* conf);
TDebugConf* DebugConf();

// True when a line for `flag` would be kept: callers check it before they build a costly text.
bool DebugIsOn(int flag);
void DebugInfo(int flag, std::string_view text);
void DebugWarning(int flag, std::string_view text);
void DebugError(int flag, std::string_view text);
void DebugError(std::string_view text, const std::exception& exception);

}  // namespace zyn
