/*
 * Keeps one process-wide, mutex-guarded list of text entries, each pairing a user slot with a data
 * port, so that a later connect can learn the port a stale registration still uses. Entry builds
 * the text and PortOf parses the port back from its last four characters. Add appends an entry;
 * TakeUser removes all of one slot's entries and returns the one added last.
 */
#include "device/remote/QV_MissingDisconnects.h"

#include <algorithm>
#include <charconv>

#include "base/Hex.h"

namespace zyn {

namespace {

// Both Add and TakeUser ignore this id.
constexpr std::uint8_t kNoUserId = 255;
constexpr std::size_t kPortDigits = 4;

// The prefix ends with "Port=", so user 1's prefix "UserID=1Port=" never matches an entry of user
// 12.
std::string UserPrefix(std::uint8_t userId) {
  return "UserID=" + std::to_string(userId) + "Port=";
}

}  // namespace

TQV_MissingDisconnects& TQV_MissingDisconnects::Instance() {
  static TQV_MissingDisconnects list;
  return list;
}

std::string TQV_MissingDisconnects::Entry(std::uint8_t userId, std::uint16_t port) {
  return UserPrefix(userId) + IntToHex(port, kPortDigits);
}

// Fails on entries shorter than four characters and on any non-hex character among the last four.
std::optional<std::uint16_t> TQV_MissingDisconnects::PortOf(std::string_view entry) {
  if (entry.size() < kPortDigits) return std::nullopt;
  const std::string_view digits = entry.substr(entry.size() - kPortDigits);
  std::uint16_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

void TQV_MissingDisconnects::Add(std::uint8_t userId, std::uint16_t port) {
  if (userId == kNoUserId) return;
  std::lock_guard lock(FLock);
  FEntries.push_back(Entry(userId, port));
}

std::string TQV_MissingDisconnects::TakeUser(std::uint8_t userId) {
  if (userId == kNoUserId) return {};
  const std::string prefix = UserPrefix(userId);
  std::lock_guard lock(FLock);
  std::string last;
  // erase_if tests entries in list order, so `last` ends as the most recently added match.
  std::erase_if(FEntries, [&](const std::string& entry) {
    if (!entry.starts_with(prefix)) return false;
    last = entry;
    return true;
  });
  return last;
}

std::vector<std::string> TQV_MissingDisconnects::Entries() const {
  std::lock_guard lock(FLock);
  return FEntries;
}

void TQV_MissingDisconnects::Clear() {
  std::lock_guard lock(FLock);
  FEntries.clear();
}

}  // namespace zyn
