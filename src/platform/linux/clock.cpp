/*
 * Serves monotonic time, wall-clock milliseconds since the Unix epoch and blocking sleeps through
 * one shared object built on first use.
 */
#include "platform/clock.hpp"

#include <thread>

namespace tolvane::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  // The system clock can be set back, so later readings may be smaller; measure spans with now().
  int64_t unix_millis() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace tolvane::platform
