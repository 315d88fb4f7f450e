#pragma once

#include <memory>
#include <string>

#include "base/DebugConf.h"
#include "support/CapturingLogger.h"
#include "support/TempFolder.h"

namespace zyn::test {

// A process-wide debug configuration whose main log a test can read back. The areas take the
// given file text (empty: the defaults); the configuration is cleared again when the helper
// goes, so threads that log must end before it.
class CapturingDebugConf {
 public:
  explicit CapturingDebugConf(const std::string& iniText = {});
  ~CapturingDebugConf();
  CapturingDebugConf(const CapturingDebugConf&) = delete;
  CapturingDebugConf& operator=(const CapturingDebugConf&) = delete;

  const CapturingLogger& Log() const { return FLogger; }
  TDebugConf& Conf() { return *FConf; }

 private:
  TempFolder FFolder;
  CapturingLogger FLogger;
  std::unique_ptr<TDebugConf> FConf;
};

}  // namespace zyn::test
