#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "platform/process.hpp"
#include "shell/command_table.hpp"

// Finding and running the `openclaw` tool and the gateway child it serves.
namespace tolvane {

using EnvPair = platform::EnvPair;

// ---- Discovery and the child PATH -------------------------------------------------------

// Where the install script puts the per-user npm prefix, relative to the home folder. Its
// `bin` folder holds the `openclaw` shim.
inline constexpr std::string_view kUserNpmPrefix = ".openclaw-runtime/npm-global";
inline constexpr std::string_view kUserNpmPrefixBin = ".openclaw-runtime/npm-global/bin";

// Folders under the home folder searched after the application's PATH, in this order (the
// install script's prefix first).
inline constexpr std::string_view kUserBinFolders[] = {kUserNpmPrefixBin, ".npm-global/bin",
                                                       ".local/bin"};
// System folders searched after those, each only when it exists.
inline constexpr std::string_view kSystemBinFolders[] = {"/usr/local/bin", "/usr/bin", "/bin"};

// The PATH of every child of the gateway runtime: the application's PATH entries (trimmed,
// empty and relative ones dropped), then the existing user folders, then the existing system
// folders; each folder once; joined with ":". Never fails; nothing is cached.
std::string augmented_path();

// Adds `entry` unless an equal entry (trailing slashes ignored) is already in `entries`.
void push_path_entry(std::vector<std::string>& entries, std::string entry);

// The first executable regular file named `node` along the augmented PATH.
std::optional<std::string> find_node_exe();

// The absolute path to run for a candidate (trimmed): an executable regular file, or the
// package script `openclaw.mjs` itself. Nothing otherwise.
std::optional<std::string> normalize_openclaw_candidate(std::string_view candidate);

// A configured path (trimmed, non-empty) is used alone: it resolves or gives nothing.
// Otherwise the first `openclaw` along the augmented PATH that normalises.
std::optional<std::string> resolve_openclaw_executable(
    std::optional<std::string_view> configured_path);

// The package script `openclaw.mjs` behind an npm shim: the shim itself when it is (or links
// to) that script, else `<bin>/../lib/node_modules/openclaw/openclaw.mjs`, else
// `<folder>/node_modules/openclaw/openclaw.mjs`; only existing regular files count.
std::optional<std::string> openclaw_mjs_beside_shim(std::string_view executable);

// `openclawExecutable` of a local settings record when it is a string that is not blank
// after trimming (the trimmed text).
std::optional<std::string> configured_openclaw_path(const nlohmann::json& record);

// resolve_openclaw_executable with the stored setting; fails with the database error text.
Result<std::optional<std::string>> resolve_openclaw_from_settings();

// ---- Hidden command-line runner -----------------------------------------------------------

struct ProcessOutput {
  // The process's exit code; -1 when a signal ended it.
  int exit_code = 0;
  std::string stdout;
  std::string stderr;
};

// No run of the tool may hold its caller for ever; callers with a known shorter need pass
// their own limit.
inline constexpr std::chrono::milliseconds kOpenclawRunTimeLimit = std::chrono::minutes(10);
// `openclaw gateway stop`.
inline constexpr std::chrono::milliseconds kGatewayStopRunTimeLimit = std::chrono::seconds(60);

// Runs the tool once: the package script through Node.js when `executable` is an npm shim
// (working folder: the script's folder), else the executable itself. stdin is /dev/null, the
// environment is the application's with PATH = augmented_path() and then `env` applied in
// order, the child leads its own process group, both outputs are collected whole. A non-zero
// exit code is an answer, not a failure. Fails when the process cannot be started, when an
// argument holds a NUL byte, or when `time_limit` runs out (the process group is killed).
Result<ProcessOutput> run_openclaw_hidden(
    std::string_view executable, const std::vector<std::string>& args,
    const std::vector<EnvPair>& env = {},
    std::chrono::milliseconds time_limit = kOpenclawRunTimeLimit);

// For values taken from the user or the web UI that go where the tool reads options: refuses
// a value that begins with "-" (after trimming blanks) so it can never be read as an option.
Status refuse_option_like(std::string_view value);

// ---- Gateway process control --------------------------------------------------------------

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
nlohmann::json restart_open_claw_gateway();
nlohmann::json stop_open_claw_gateway();

// Command-table shapes of the two above.
Result<nlohmann::json> restart_open_claw_gateway_command(const CallArgs& args, CommandContext& ctx);
Result<nlohmann::json> stop_open_claw_gateway_command(const CallArgs& args, CommandContext& ctx);

// Exit steps, in this order after the tunnel is closed. The first stops the held gateway when
// the stored `stopManagedGatewayOnQuit` is true. The second has nothing to do on Linux (no
// console windows; stopping a gateway ends its process group) and keeps its place.
void stop_gateway_on_quit();
void kill_gateway_console_windows();

}  // namespace tolvane
