#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// A lock file that one process at a time holds (flock): its content names the holder. A file
// nobody holds was left by a process that ended without removing it; it is taken over.
class TExclusiveFileLock {
 public:
  enum class TState : std::uint8_t { Acquired, HeldByOther, Failed };

  struct TResult {
    TState State = TState::Failed;
    // HeldByOther: the file's content (who holds it).
    std::string Holder;
    // Failed: errno.
    int Error = 0;
  };

  TExclusiveFileLock() = default;
  // Releases.
  ~TExclusiveFileLock();
  TExclusiveFileLock(const TExclusiveFileLock&) = delete;
  TExclusiveFileLock& operator=(const TExclusiveFileLock&) = delete;

  // Creates or opens `path` and takes the lock without waiting; once taken, the content becomes
  // `holder`. Also refused for a second object of this very process.
  TResult Acquire(const std::string& path, std::string_view holder);
  // Removes the file and gives the lock up.
  void Release();
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
  std::string FPath;
};

// This program's file and process id: "/usr/bin/zyn-app (process 1234)".
std::string ProcessIdentity();

// Writes a file's data, or a folder's entries, through to the disk: 0 or errno.
int SyncFileToDisk(const std::string& path);

}  // namespace zyn
