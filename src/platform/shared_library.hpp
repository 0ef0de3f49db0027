#pragma once

#include "common/result.hpp"

// A system library opened when it is first needed rather than by the loader at start: every
// library linked in is mapped and relocated before the first frame, whether used or not.
namespace tolvane::platform {

// Opens the library by its versioned name (e.g. "libcurl.so.4") for the rest of the process.
Result<void*> open_shared_library(const char* soname);

// The address of `name` in a library `open_shared_library` returned.
Result<void*> shared_library_symbol(void* library, const char* name);

}  // namespace tolvane::platform
