#pragma once

#include <filesystem>
#include <memory>

namespace plax {

// A shared object loaded at run time, and unloaded with this object. Its symbols stay private.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  // A name without a '/' is looked for on the system's search path.
  explicit SharedLibrary(const std::filesystem::path& path);

  explicit operator bool() const { return handle_ != nullptr; }

  // Sets `function` to the export of that name, or to null; tells whether there is one.
  template <typename Function>
  bool resolve(const char* name, Function*& function) const {
    function = reinterpret_cast<Function*>(find(name));
    return function != nullptr;
  }

 private:
  struct Unload {
    void operator()(void* handle) const;
  };

  void* find(const char* name) const;

  std::unique_ptr<void, Unload> handle_;
};

}  // namespace plax
