#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "support/TempFolder.h"

namespace zyn::test {

// A message log that writes into a file of its own temporary folder, so that a test can read
// back what a unit logged. The log is switched off when the helper goes: the clock it reads
// may end with the test.
class CapturingLogger {
 public:
  CapturingLogger();
  explicit CapturingLogger(const Clock& clock);
  ~CapturingLogger();
  CapturingLogger(const CapturingLogger&) = delete;
  CapturingLogger& operator=(const CapturingLogger&) = delete;

  int Id() const { return FId; }
  // The text of every line written so far, from column 23 on (after time and thread).
  std::vector<std::string> Lines() const;
  bool HasLine(std::string_view text) const;
  int CountLines(std::string_view text) const;
  bool HasLineStartingWith(std::string_view prefix) const;

 private:
  TempFolder FFolder;
  int FId;
};

}  // namespace zyn::test
