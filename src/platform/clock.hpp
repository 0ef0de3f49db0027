#pragma once

#include <chrono>
#include <cstdint>

namespace tolvane::platform {

// Time as code that waits sees it: tests hand in a clock that moves only when asked to sleep.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Milliseconds since the Unix epoch, UTC.
  virtual int64_t unix_millis() = 0;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};

// The system's clocks and real sleeps; shared, it keeps no state.
Clock& system_clock();

}  // namespace tolvane::platform
