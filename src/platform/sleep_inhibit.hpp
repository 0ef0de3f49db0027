#pragma once

#include "common/result.hpp"

// Keeping the computer from going to sleep; the display may still turn off.
namespace tolvane::platform {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // True asks the system to stay awake (a repeated request replaces the one held), false
  // withdraws the request. Any thread. The error says why the system refused.
  virtual Status set_inhibited(bool on) = 0;
};

// The inhibitor in use: logind's sleep lock, else the session's screen saver, unless a test
// installed another.
SleepInhibitor& sleep_inhibitor();

// Installs `inhibitor` in place of the real one; null puts the real one back.
void set_sleep_inhibitor_for_tests(SleepInhibitor* inhibitor);

}  // namespace tolvane::platform
