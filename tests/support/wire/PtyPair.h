#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <filesystem>

namespace zyn::test {

// A pseudo terminal standing in for a counter's port: the device side is the slave, reached
// through a symbolic link that a re-plug points at a new pair; the test's side is the master,
// raw and non-blocking.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The name the device opens; it stays the same across re-plugs.
  const std::string& Link() const { return FLink; }
  std::string SlavePath() const { return FSlavePath; }
  bool Plugged() const { return FMaster >= 0; }
  // Closes the master: the device's reads end with a hang-up.
  void Unplug();
  // A new pair behind the same link.
  void Replug();

  // Bytes to the device; false when unplugged or the device did not take them in time.
  bool Write(std::string_view bytes, int timeoutMs = 2000);
  // Fills the way from the device to the test until it takes nothing more, as a peer that stops
  // reading does: the device's next write blocks.
  void Clog();
  // What the device wrote: up to `max` bytes, waiting up to `timeoutMs` for the first.
  std::string Read(std::size_t max, int timeoutMs);
  // The line speed the device set, read back from the terminal.
  std::uint32_t LineSpeed() const;
  int MasterFd() const { return FMaster; }

 private:
  void Open();

  std::filesystem::path FFolder;
  std::string FLink;
  std::string FSlavePath;
  int FMaster = -1;
  // Held open so that the master never sees a hang-up while the device reopens its port.
  int FSlave = -1;
};

}  // namespace zyn::test
