/*
 * Wraps dlopen and dlsym so that failures come back as errors with the loader's text.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

namespace tolvane::platform {

Result<void*> open_shared_library(const char* soname) {
  // RTLD_NOW makes unresolved functions fail here rather than at their first call.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return make_error(fmt::format("could not load {}: {}", soname, why ? why : "unknown error"));
  }
  return library;
}

Result<void*> shared_library_symbol(void* library, const char* name) {
  // Clears an older error, so the text read below belongs to this lookup.
  dlerror();
  void* address = dlsym(library, name);
  if (address == nullptr) {
    const char* why = dlerror();
    return make_error(fmt::format("{} is missing from its library: {}", name, why ? why : "null"));
  }
  return address;
}

}  // namespace tolvane::platform
