/*
 * Turns each session callback into one text line in FEvents, in arrival order, and keeps full
 * message and sync item records beside it. Every callback and accessor takes FLock, so session
 * threads can report while the test reads, and accessors return copies. Record itself does not
 * lock.
 */
#include "support/RecordingSessionHost.h"

#include "base/Text.h"

namespace zyn::test {

namespace {

// Falls through to "?" for any value outside the three cases, such as an integer cast to the enum.
std::string_view TypeLetter(TMsgType type) {
  switch (type) {
    case TMsgType::mtError:
      return "E";
    case TMsgType::mtWarning:
      return "W";
    case TMsgType::mtInfo:
      return "I";
  }
  return "?";
}

std::string SessionText(int index, bool isCopy) {
  return std::to_string(index) + "/" + std::string(BoolText(isCopy));
}

}  // namespace

// Must be called with FLock held; every caller here takes it first.
void RecordingSessionHost::Record(std::string event) {
  FEvents.push_back(std::move(event));
}

void RecordingSessionHost::OnMsg(int id, int code, int subCode, const std::string& text,
                                 TMsgType type, bool viaThread) {
  const std::lock_guard<std::mutex> guard(FLock);
  FMessages.push_back({id, code, subCode, text, type, viaThread});
  // The event line shows only code, type letter and text; id, subCode and viaThread are kept only
  // in FMessages.
  Record("msg " + std::to_string(code) + " " + std::string(TypeLetter(type)) + " " + text);
}

void RecordingSessionHost::OnUpdate(int index, bool isCopy) {
  const std::lock_guard<std::mutex> guard(FLock);
  Record("update " + SessionText(index, isCopy));
}

void RecordingSessionHost::OnLocalServerRunning(int index, bool running) {
  const std::lock_guard<std::mutex> guard(FLock);
  Record("server " + std::to_string(index) + (running ? " on" : " off"));
}

void RecordingSessionHost::AddSync(TMainSyncData item) {
  const std::lock_guard<std::mutex> guard(FLock);
  // The line is built before the item is moved into FSyncItems, since the move leaves the item's
  // fields in a moved-from state.
  Record("sync " + std::string(SyncKindName(item.What)) + " " + std::to_string(item.Code) + " " +
         std::to_string(item.aInt));
  FSyncItems.push_back(std::move(item));
}

void RecordingSessionHost::UpdateSession(int sIndex, bool sCopy, int what, const std::string&) {
  const std::lock_guard<std::mutex> guard(FLock);
  Record("engine " + SessionText(sIndex, sCopy) + " " + std::to_string(what));
}

std::vector<std::string> RecordingSessionHost::Events() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FEvents;
}

std::vector<RecordingSessionHost::TMsg> RecordingSessionHost::Messages() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FMessages;
}

std::vector<TMainSyncData> RecordingSessionHost::SyncItems() const {
  const std::lock_guard<std::mutex> guard(FLock);
  return FSyncItems;
}

// Filters the copy that Events() returns, so FLock is not held while matching.
std::vector<std::string> RecordingSessionHost::EventsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& event : Events()) {
    if (event.starts_with(prefix)) out.push_back(event);
  }
  return out;
}

// Empties all three lists under one lock, so a reader never sees them partly cleared.
void RecordingSessionHost::Clear() {
  const std::lock_guard<std::mutex> guard(FLock);
  FEvents.clear();
  FMessages.clear();
  FSyncItems.clear();
}

}  // namespace zyn::test
