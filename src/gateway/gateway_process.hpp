#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/process.hpp"

// The gateway child this application starts, stops and restarts.
namespace tolvane {

// In the `logs` folder of the OpenClaw home; appended to, never truncated.
inline constexpr std::string_view kGatewayLogFileName = "tolvane-gateway.log";
inline constexpr std::string_view kGatewayErrLogFileName = "tolvane-gateway.err.log";

// How long a stopped gateway gets between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kGatewayStopGrace = std::chrono::seconds(3);

// Starts `openclaw gateway` for the executable (trimmed): Node.js form for an npm shim, else
// the executable. stdout/stderr append to the two log files (to /dev/null when they cannot be
// prepared), stdin /dev/null, augmented PATH, a process group of its own. Fails with the
// operating system's error text, nothing added.
Result<platform::ChildProcess> spawn_openclaw_gateway(std::string_view executable);

// The one gateway child this application started last (`MANAGED_CHILD`). The lock is held
// only to take, store or examine the entry.
class ManagedChildSlot {
 public:
  // Stores a newly started child; a child held before is ended (after the new one started).
  void store(platform::ChildProcess child);

  // Removes the held child and ends its whole process group; true when one was held.
  bool stop();

  enum class State { Empty, Running, Ended, Unknown };
  struct Examined {
    State state = State::Empty;
    std::optional<platform::ExitStatus> exit;  // when Ended
  };
  // What the held child is doing; an ended child stays held until stop().
  Examined examine();

  // Runs `fn(std::optional<platform::ChildProcess>&)` with the slot locked, for short work
  // such as examining the child and reading its error log together.
  template <class F>
  decltype(auto) with_locked(F&& fn) {
    std::lock_guard lock(mu_);
    return std::forward<F>(fn)(child_);
  }

 private:
  std::mutex mu_;
  std::optional<platform::ChildProcess> child_;
};

extern ManagedChildSlot MANAGED_CHILD;

// MANAGED_CHILD.stop().
bool stop_managed_child();

// The last `max_bytes` of tolvane-gateway.err.log, decoded (invalid UTF-8 replaced) and
// trimmed; empty on any failure.
std::string read_gateway_err_log_tail(std::size_t max_bytes);

// The command bodies' answers: {"ok": true} or {"ok": false, "error": text}; stop may also
// answer {"ok": true, "error": null}. Both block their thread (restart pauses 2 s).
nlohmann::json restart_gateway();
nlohmann::json stop_gateway();

// The exit step after the tunnel is closed: stops the held gateway when the stored
// `stopManagedGatewayOnQuit` is true (stopping it ends its whole process group).
void stop_gateway_on_quit();

}  // namespace tolvane
