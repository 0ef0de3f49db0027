#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_args.hpp"

namespace tolvane {

// Where a command's body runs: `Main` on the serial command worker (in call
// order), `Task` on the asynchronous runtime, `TaskPool` wholly on the blocking
// pool, `TaskPoolStep` on the runtime with one blocking step of its own.
enum class RunMode { Main, Task, TaskPool, TaskPoolStep };

struct CommandContext {
  std::string_view name;
  AppHandle& app;
};

using CommandBody = Result<nlohmann::json> (*)(const CallArgs&, CommandContext&);

struct CommandEntry {
  std::string_view name;
  std::vector<ArgSpec> args;
  bool takes_app;
  bool takes_state;
  RunMode mode;
  CommandBody body;
};

std::span<const CommandEntry> command_table();

// Exact, case-sensitive match on the whole name.
const CommandEntry* find_command(std::string_view name);

// The answer of a command whose body comes with a later build.
Result<nlohmann::json> not_available(const CallArgs&, CommandContext& ctx);

}  // namespace tolvane
