/*
 * Finds commands by name in a table the caller owns, and renders that table as JSON for readers
 * outside C++. A row whose body is the shared not_available placeholder is still found and run
 * like another, but is listed as unavailable.
 */
#include "ipc/command.hpp"

#include <fmt/format.h>

namespace tolvane {
namespace {

std::string_view mode_text(RunMode mode) {
  switch (mode) {
    case RunMode::Serial:
      return "serial";
    case RunMode::Blocking:
      return "blocking";
    case RunMode::Async:
      return "async";
  }
  return "unknown";
}

}  // namespace

// The pointer leads into the caller's table and is good only while that table lives. If a name
// occurs twice, the first row wins.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

Result<nlohmann::json> not_available(const CallArgs&, CommandContext& ctx) {
  return make_error(fmt::format("Command {} is not available in this build", ctx.name));
}

nlohmann::json describe_commands(std::span<const CommandEntry> table) {
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& entry : table) {
    nlohmann::json args = nlohmann::json::array();
    for (const auto& spec : entry.args) {
      args.push_back({{"key", spec.key}, {"kind", arg_kind_name(spec.kind)}});
    }
    commands.push_back({{"name", entry.name},
                        {"args", std::move(args)},
                        {"mode", mode_text(entry.mode)},
                        {"available", entry.body != &not_available}});
  }
  return commands;
}

}  // namespace tolvane
