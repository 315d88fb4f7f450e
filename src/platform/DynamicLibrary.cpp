/*
 * Wraps dlopen, dlsym and dlclose so that each object owns at most one loaded library.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace zyn {

DynamicLibrary::~DynamicLibrary() {
  if (FHandle != nullptr) ::dlclose(FHandle);
}

bool DynamicLibrary::Load(const std::string& path) {
  if (FHandle != nullptr) ::dlclose(FHandle);
  // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than at its first
  // call.
  FHandle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (FHandle == nullptr) {
    const char* error = ::dlerror();
    FError = error != nullptr ? error : "cannot load " + path;
    return false;
  }
  FError.clear();
  return true;
}

void* DynamicLibrary::Symbol(std::string_view name) const {
  if (FHandle == nullptr) return nullptr;
  return ::dlsym(FHandle, std::string(name).c_str());
}

}  // namespace zyn
