#pragma once

#include <string>
#include <string_view>

namespace zyn {

// A shared library loaded at run time; unloaded with the object.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // False with Error() set when the library cannot be loaded.
  bool Load(const std::string& path);
  bool Loaded() const { return FHandle != nullptr; }
  // The address of `name`, or nullptr.
  void* Symbol(std::string_view name) const;
  template <typename F>
  F Function(std::string_view name) const {
    return reinterpret_cast<F>(Symbol(name));
  }
  const std::string& Error() const { return FError; }

 private:
  void* FHandle = nullptr;
  std::string FError;
};

}  // namespace zyn
