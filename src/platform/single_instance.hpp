#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/result.hpp"

// One running copy per data folder. The first launch holds the folder's lock and listens on a
// socket beside it; a later launch hands its request to that copy and ends. A copy that died
// leaves no claim behind: the lock goes with its process and its socket is replaced.
namespace tolvane::platform {

// What a later launch asks of the running copy.
enum class InstanceRequest { Show };

class InstanceOwner {
 public:
  virtual ~InstanceOwner() = default;
  // Starts answering later launches on a thread of its own; `on_request` runs there, and the
  // later launch is released once it has returned. Call once.
  virtual void serve(std::function<void(InstanceRequest)> on_request) = 0;
};

enum class ClaimOutcome {
  Owned,         // this process holds the folder now
  HandedOver,    // another copy holds it and has taken the request
  HolderSilent,  // another copy holds it but did not answer in time
};

struct InstanceClaim {
  ClaimOutcome outcome = ClaimOutcome::Owned;
  // Set exactly when owned.
  std::unique_ptr<InstanceOwner> owner;
};

// Claims `folder` (created 0700 when missing; it must be a real folder of this user's, and is
// closed to others when it is not). Fails only when the folder cannot be used.
Result<InstanceClaim> claim_single_instance(
    const std::filesystem::path& folder, InstanceRequest request,
    std::chrono::milliseconds reach_within = std::chrono::seconds(10));

}  // namespace tolvane::platform
