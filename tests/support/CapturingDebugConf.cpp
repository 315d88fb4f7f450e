/*
 * Sets up a process-wide debug configuration that logs into a capturing logger, until the helper
 * is destroyed.
 */
#include "support/CapturingDebugConf.h"

namespace zyn::test {

CapturingDebugConf::CapturingDebugConf(const std::string& iniText) {
  const std::string ini = FFolder.File("ZYN_DebugConf.ini");
  // With empty text no file is written here.
  if (!iniText.empty()) WriteFileBytes(ini, iniText);
  FConf = std::make_unique<TDebugConf>(ini);
  FConf->SetLogId(FLogger.Id());
  SetDebugConf(FConf.get());
}

CapturingDebugConf::~CapturingDebugConf() {
  // Clearing the configuration stops threads from reaching it after its logger and folder are
  // gone.
  SetDebugConf(nullptr);
}

}  // namespace zyn::test
