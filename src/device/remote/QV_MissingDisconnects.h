#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyn {

// The registrations that network modules may still hold for this program because their DISCONN
// could not be sent: "UserID=" + user id + "Port=" + the data port as four hex digits. A later
// CONNECT to the same user slot cancels them. One list for the whole process; any thread.
class TQV_MissingDisconnects {
 public:
  static TQV_MissingDisconnects& Instance();

  static std::string Entry(std::uint8_t userId, std::uint16_t port);
  // The data port of an entry (its last four hex digits).
  static std::optional<std::uint16_t> PortOf(std::string_view entry);

  // User id 255 (none) selects no slot and adds nothing.
  void Add(std::uint8_t userId, std::uint16_t port);
  // Removes every entry of `userId`; the last one removed, or empty.
  std::string TakeUser(std::uint8_t userId);
  std::vector<std::string> Entries() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEntries;
};

}  // namespace zyn
