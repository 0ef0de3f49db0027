#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "ipc/app_handle.hpp"

// Runs the shipped install script that installs, initialises or upgrades the `openclaw` tool,
// forwarding its output to the page line by line.
namespace tolvane {

inline constexpr std::string_view kInstallScriptName = "ensure-openclaw-linux.sh";
inline constexpr std::string_view kInstallPhaseEvent = "tolvane-ensure-install-phase";
inline constexpr std::string_view kInstallLogEvent = "tolvane-ensure-install-log";
inline constexpr std::string_view kInstallShell = "/bin/sh";

// The returned `log` holds at most this many bytes before the truncation marker.
inline constexpr std::size_t kInstallLogMaxBytes = 120'000;

// npm and onboarding take a few minutes on a slow line; a run stuck on the network must not keep
// the wizard busy for ever.
inline constexpr std::chrono::milliseconds kInstallScriptTimeLimit = std::chrono::minutes(30);

// Folders searched for the script, in order: `<exe dir>/scripts`, `<exe dir>/../share/tolvane/
// scripts`, and the source tree's `scripts` when the executable runs from a build tree.
std::vector<std::filesystem::path> install_script_folders();

// The first regular file (links followed) named kInstallScriptName in `folders`, or the
// missing-script error naming every place checked.
Result<std::filesystem::path> find_install_script(
    const std::vector<std::filesystem::path>& folders);

// find_install_script over install_script_folders().
Result<std::filesystem::path> resolve_install_script();

// The script's flags after its path.
std::vector<std::string> install_script_flags(bool skip_onboard, bool upgrade);

// Cuts one output stream into lines: each line up to a line feed, decoded as UTF-8 (invalid bytes
// become U+FFFD) with every carriage return and line feed at its end removed; empty lines dropped.
class InstallLineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(std::string)>& on_line);
  // What is left without a line feed, decoded as it is (a trailing carriage return kept); nothing
  // when nothing is left.
  void finish(const std::function<void(std::string)>& on_line);

 private:
  std::string pending_;
};

// "--- streamed ---", a line feed and the entries joined with line feeds, cut at a character
// boundary to kInstallLogMaxBytes with "\n... [输出已截断]" after a cut.
std::string build_install_log(const std::vector<std::string>& entries);

struct InstallRun {
  std::filesystem::path script;
  bool skip_onboard = false;
  bool upgrade = false;
  std::chrono::milliseconds time_limit = kInstallScriptTimeLimit;
  // Where a private Node.js comes from; empty: npm_registry_url().
  std::string registry;
  BinFolders folders;
};

// Announces the `precheck_ok` phase, brings the private Node.js when no usable one is found
// (gateway/node_setup.hpp; its lines are forwarded as the script's own), runs
// `/bin/sh <script> <flags>` and forwards every output line as it arrives; answers {ok, exitCode,
// log, error} once the script has ended, whatever its exit code. Rejects when the script cannot
// be started or outlives its time limit. Blocks.
Result<nlohmann::json> run_ensure_install(AppHandle& app, const InstallRun& run);

}  // namespace tolvane
