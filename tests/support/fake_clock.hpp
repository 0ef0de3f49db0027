#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace tolvane::testing {

// A clock that stands still until the code under test sleeps; every pause is recorded, none is
// slept.
class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  int64_t unix_millis() override { return epoch_millis; }
  void sleep(std::chrono::milliseconds pause) override {
    {
      std::lock_guard lock(mu_);
      pauses_.push_back(pause);
      now_ += pause;
    }
    if (on_sleep) on_sleep();
  }
  std::vector<std::chrono::milliseconds> pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  int64_t epoch_millis = 1'700'000'000'000;
  // Runs after each recorded pause, on the sleeping thread.
  std::function<void()> on_sleep;

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace tolvane::testing
