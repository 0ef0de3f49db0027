#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "platform/process.hpp"

// Running the `openclaw` tool once, hidden, with its output collected.
namespace tolvane {

using EnvPair = platform::EnvPair;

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
// environment is the application's with PATH = augmented_path(folders) and then `env` applied in
// order, the child leads its own process group, both outputs are collected whole. A non-zero
// exit code is an answer, not a failure. Fails when the process cannot be started, when an
// argument holds a NUL byte, or when `time_limit` runs out (the process group is killed).
Result<ProcessOutput> run_openclaw_hidden(
    std::string_view executable, const std::vector<std::string>& args,
    const std::vector<EnvPair>& env = {},
    std::chrono::milliseconds time_limit = kOpenclawRunTimeLimit, const BinFolders& folders = {});

// For values taken from the user or the web UI that go where the tool reads options: refuses
// a value that begins with "-" (after trimming blanks) so it can never be read as an option.
Status refuse_option_like(std::string_view value);

}  // namespace tolvane
