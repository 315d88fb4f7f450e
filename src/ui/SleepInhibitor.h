#pragma once

#include <QDBusUnixFileDescriptor>
#include <functional>
#include <string>

namespace zyn {

// Keeps the system from sleeping or idling while the program measures: a logind "sleep:idle"
// inhibitor lock, held as long as this object lives. Without a system bus it does nothing and
// says so in the log.
class TSleepInhibitor {
 public:
  using TLog = std::function<void(const std::string&)>;

  explicit TSleepInhibitor(TLog log);
  bool Held() const { return FLock.isValid(); }

 private:
  QDBusUnixFileDescriptor FLock;
};

}  // namespace zyn
