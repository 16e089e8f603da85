/*
 * Wraps dlopen, dlsym and dlclose so that a library that is missing or fails to load simply
 * resolves no symbols.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

namespace plax {

SharedLibrary::SharedLibrary(const std::filesystem::path& path)
    : handle_(path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

void* SharedLibrary::find(const char* name) const {
  return handle_ ? dlsym(handle_.get(), name) : nullptr;
}

void SharedLibrary::Unload::operator()(void* handle) const {
  dlclose(handle);
}

}  // namespace plax
