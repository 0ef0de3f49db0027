#pragma once

#include <cstdint>

namespace tolvane::testing {

// A loopback port that nothing listens on and that stays this process's for its lifetime.
// Ports freed after a bind to port 0 go back to the kernel's ephemeral pool, where a test in
// another process (ctest runs many at once) can get the same one a moment later; these come
// from below that pool and are claimed with a lock file, so no other test gets them.
uint16_t unused_port();

}  // namespace tolvane::testing
