/*
 * Settles at start-up whether this process may use the data folder, and turns the outcome into an
 * owner to keep or an exit code to end with. A check that fails yields neither, and the start goes
 * on. An owner is later given the handler that answers further launches.
 */
#include "app/single_launch.hpp"

#include <cstdio>
#include <string>

#include "core/kv_store.hpp"
#include "core/launch_log.hpp"
#include "platform/shell.hpp"

namespace tolvane {

LaunchClaim claim_or_hand_over() {
  auto data = kv_data_dir();
  if (!data) {
    append_launch_log("instance: no data folder, starting without the check for another copy: " +
                      data.message());
    // With both fields empty, `run` neither ends early nor calls `serve_later_launches`.
    return {};
  }
  const auto folder = *data / "instance";
  auto claim = platform::claim_single_instance(folder, platform::InstanceRequest::Show);
  if (!claim) {
    append_launch_log("instance: cannot check for another copy, starting anyway: " +
                      claim.message());
    return {};
  }
  switch (claim->outcome) {
    case platform::ClaimOutcome::Owned:
      append_launch_log("instance: this copy holds " + folder.string());
      return {std::move(claim->owner), std::nullopt};
    case platform::ClaimOutcome::HandedOver:
      append_launch_log("instance: another copy holds " + folder.string() +
                        "; it was asked to show its window, this launch ends");
      return {nullptr, 0};
    case platform::ClaimOutcome::HolderSilent:
      // Leaves the switch for the refusal below, which also reports to stderr.
      break;
  }
  append_launch_log("instance: another copy holds " + folder.string() +
                    " but does not answer; this launch ends");
  std::fprintf(stderr, "tolvane: another copy is running but does not answer\n");
  return {nullptr, 1};
}

void serve_later_launches(platform::InstanceOwner& owner) {
  owner.serve([](platform::InstanceRequest) {
    append_launch_log("instance: a later launch asked to show the window");
    // The handler only posts the window call to the GUI instead of making it itself.
    platform::post_to_gui([] { platform::main_window::show(); });
  });
}

}  // namespace tolvane
