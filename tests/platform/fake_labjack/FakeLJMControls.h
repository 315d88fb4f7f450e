#pragma once

// The test controls of the LabJack stand-in, found in the loaded stand-in by name.

#include <stdexcept>
#include <string>

#include "platform/DynamicLibrary.h"

namespace zyn {

class TFakeLJMControls {
 public:
  explicit TFakeLJMControls(const std::string& path) {
    if (!FLibrary.Load(path)) throw std::runtime_error("stand-in not loaded: " + path);
    Reset = Resolve<void (*)()>("FakeLJM_Reset");
    SetValue = Resolve<void (*)(int, double)>("FakeLJM_SetValue");
    FailOpen = Resolve<void (*)(int)>("FakeLJM_FailOpen");
    FailReads = Resolve<void (*)(int, int)>("FakeLJM_FailReads");
    FailClose = Resolve<void (*)(int)>("FakeLJM_FailClose");
    BlockReads = Resolve<void (*)(int)>("FakeLJM_BlockReads");
    BlockedReads = Resolve<int (*)()>("FakeLJM_BlockedReads");
    LastOpen = Resolve<void (*)(int*, int*, char*)>("FakeLJM_LastOpen");
    Counts = Resolve<void (*)(int*, int*, int*)>("FakeLJM_Counts");
    LastRead = Resolve<void (*)(int*, int*, int*)>("FakeLJM_LastRead");
    Reset();
  }

  // Back to no failures, no blocking, zero counts and register value (address + 1) / 10.
  void (*Reset)() = nullptr;
  // The value of analogue input `channel` (register 2 x channel).
  void (*SetValue)(int channel, double value) = nullptr;
  void (*FailOpen)(int code) = nullptr;
  // Reads fail with `code` at `errorAddress`; code 0 ends the failures.
  void (*FailReads)(int code, int errorAddress) = nullptr;
  void (*FailClose)(int code) = nullptr;
  // While on, reads wait until it is switched off.
  void (*BlockReads)(int on) = nullptr;
  // Reads waiting right now.
  int (*BlockedReads)() = nullptr;
  // The arguments of the last open; `identifier` takes 256 bytes.
  void (*LastOpen)(int* deviceType, int* connectionType, char* identifier) = nullptr;
  void (*Counts)(int* opens, int* closes, int* reads) = nullptr;
  // The frame count, the last address and the type of every frame (-1 when they differ).
  void (*LastRead)(int* frames, int* lastAddress, int* type) = nullptr;

 private:
  template <typename F>
  F Resolve(const char* name) {
    F function = FLibrary.Function<F>(name);
    if (function == nullptr) throw std::runtime_error(std::string("stand-in lacks ") + name);
    return function;
  }

  DynamicLibrary FLibrary;
};

}  // namespace zyn
