/*
 * Keeps the per-area logging switches of the debug configuration and routes log lines through
 * them. The flags live in atomics, copied from the settings lines by GetConfig, so any thread can
 * test them while the owning thread reloads the file. A process-wide pointer set by the
 * application gives free functions access to the current configuration; each of them does nothing
 * while that pointer is null.
 */
#include "base/DebugConf.h"

#include "base/LogUnit.h"

namespace zyn {

namespace {

struct TDebugAreaKey {
  int Flag;
  std::string_view Key;
  bool Default;
};

// Key name and default for each area; the defaults apply whenever the file lacks the key.
constexpr TDebugAreaKey kAreaKeys[] = {
    {daAllanChild, "AllanChild", false},
    {daChildWin, "ChildWin", false},
    {daGraphicChild, "GraphicChild", false},
    {daInfoChild, "InfoChild", true},
    {daMain, "Main", true},
    {daMenu, "Menu", false},
    {daMessages, "Messages", true},
    {daSampler, "Sampler", false},
    {daSource, "Source", true},
    {daSync, "Sync", true},
    {daTextChild, "TextChild", false},
    {daUserInput, "UserInput", true},
    {daReportThread, "ReportThread", true},
    {daSteering, "Steering", true},
    {daAllanData, "AllanData", false},
};

// Fails the build when an area is added to the enum but not to this table.
static_assert(std::size(kAreaKeys) == TDebugConf::kAreaCount);

// Release on store and acquire on load, so a thread that sees the pointer also sees the fully
// constructed object.
std::atomic<TDebugConf*> gDebugConf{nullptr};

}  // namespace

TDebugConf::TDebugConf(const std::string& iniFileName) {
  for (const auto& area : kAreaKeys) FFlags[static_cast<std::size_t>(area.Flag)] = area.Default;
  LoadFromFile(iniFileName);
  GetConfig();
}

void TDebugConf::GetConfig() {
  for (const auto& area : kAreaKeys) {
    // GetValue appends a missing key with its default, so a saved file lists every area.
    FFlags[static_cast<std::size_t>(area.Flag)] = GetValue(area.Key, area.Default);
  }
}

void TDebugConf::UpdateConfig() {
  // Other threads keep reading the old flags until GetConfig overwrites them, one flag at a time.
  Clear();
  LoadFromFile(Filename());
  GetConfig();
}

bool TDebugConf::IsOn(int flag) const {
  if (flag == daAlways) return true;
  // Bounds check for the array of kAreaCount + 1 flags; slot 0 is never read because daAlways
  // returns earlier.
  if (flag < 1 || flag > kAreaCount) return false;
  return FFlags[static_cast<std::size_t>(flag)].load(std::memory_order_relaxed);
}

bool TDebugConf::SourceEnabled(int sessionIndex) {
  // Session 3 reads "Source3"; since GetValue appends missing keys, this call is not const.
  return GetValue("Source" + std::to_string(sessionIndex), IsOn(daSource));
}

void TDebugConf::SetLogId(int id) {
  // Both log ids are set: the atomic one for logging threads, and the base one for the store's own
  // failures.
  FLogId = id;
  TAppSettings::LogId = id;
}

void TDebugConf::Info(int flag, std::string_view text) const {
  if (IsOn(flag)) LoggerLogIt(LogId(), text);
}

void TDebugConf::Warning(int flag, std::string_view text) const {
  if (IsOn(flag)) LoggerWarning(LogId(), text);
}

void TDebugConf::Error(int flag, std::string_view text) const {
  if (IsOn(flag)) LoggerError(LogId(), text);
}

void TDebugConf::Error(std::string_view text, const std::exception& exception) const {
  // No flag check: exceptions are always logged.
  LoggerException(LogId(), text, exception);
}

void SetDebugConf(TDebugConf* conf) {
  gDebugConf.store(conf, std::memory_order_release);
}

TDebugConf* DebugConf() {
  return gDebugConf.load(std::memory_order_acquire);
}

bool DebugIsOn(int flag) {
  const TDebugConf* conf = DebugConf();
  // Also requires an active log, so callers skip building text that nothing would record.
  return conf != nullptr && conf->IsOn(flag) && LoggerActive(conf->LogId());
}

void DebugInfo(int flag, std::string_view text) {
  if (const TDebugConf* conf = DebugConf()) conf->Info(flag, text);
}

void DebugWarning(int flag, std::string_view text) {
  if (const TDebugConf* conf = DebugConf()) conf->Warning(flag, text);
}

void DebugError(int flag, std::string_view text) {
  if (const TDebugConf* conf = DebugConf()) conf->Error(flag, text);
}

void DebugError(std::string_view text, const std::exception& exception) {
  if (const TDebugConf* conf = DebugConf()) conf->Error(text, exception);
}

}  // namespace zyn
