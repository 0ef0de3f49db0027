#pragma once

#include "common/result.hpp"

// A system library opened when it is first needed rather than by the loader at start: every
// library linked in is mapped and relocated before the first frame, whether used or not.
namespace tolvane::platform {

// Opens the library by its versioned name (e.g. "libcurl.so.4") for the rest of the process.
Result<void*> open_shared_library(const char* soname);

// The address of `name` in a library `open_shared_library` returned.
Result<void*> shared_library_symbol(void* library, const char* name);

// Sets `target`, a function pointer of the caller's type, to `name` in `library`.
template <class Function>
Status bind_shared_library_symbol(void* library, const char* name, Function& target) {
  auto address = shared_library_symbol(library, name);
  if (!address) return address.error();
  target = reinterpret_cast<Function>(*address);
  return {};
}

}  // namespace tolvane::platform
