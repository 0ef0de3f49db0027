#pragma once

#include <memory>
#include <optional>

#include "platform/single_instance.hpp"

namespace tolvane {

struct LaunchClaim {
  // Kept for the whole run; null when the data folder could not be checked (the app then starts
  // as if alone, and says so in the launch log).
  std::unique_ptr<platform::InstanceOwner> owner;
  // Set when this process must end at once: another copy holds the data folder.
  std::optional<int> exit_code;
};

// Claims this user's data folder before anything else starts. A second launch asks the running
// copy to show its window and ends with 0; when that copy does not answer it ends with 1 rather
// than run beside it.
LaunchClaim claim_or_hand_over();

// Answers later launches: each one brings the main window forward, as the tray's "show" does.
// Call once the main window exists.
void serve_later_launches(platform::InstanceOwner& owner);

}  // namespace tolvane
