#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace tolvane::testing {

// Runs a command as the dispatcher would (its row checks the arguments), on this thread; `io`
// stands in for the I/O runtime.
inline Result<nlohmann::json> call_command(std::string_view name, nlohmann::json args,
                                           AppHandle& app, boost::asio::any_io_executor io = {}) {
  const CommandEntry* entry = find_command(command_table(), name);
  if (entry == nullptr) throw std::invalid_argument("no command " + std::string(name));
  CallPayload payload;
  payload.json = std::move(args);
  return run_command(*entry, payload, app, std::move(io));
}

}  // namespace tolvane::testing
