#include "ipc/dispatcher.hpp"

#include <exception>

namespace tolvane {

Result<nlohmann::json> run_command(const CommandEntry& entry, const CallPayload& payload,
                                   AppHandle& app, boost::asio::any_io_executor io) {
  auto args = CallArgs::check(entry.name, entry.args, payload);
  if (!args) return args.error();
  CommandContext ctx{entry.name, app, std::move(io)};
  try {
    return entry.body(*args, ctx);
  } catch (const std::exception& e) {
    return make_error(std::string("command failed: ") + e.what());
  } catch (...) {
    return make_error("command failed");
  }
}

bool dispatch_command(std::span<const CommandEntry> table, std::string_view name,
                      CallPayload payload, Responder respond, AppHandle& app,
                      const Executors& executors) {
  const CommandEntry* entry = find_command(table, name);
  if (entry == nullptr) return false;
  auto job = [entry, payload = std::move(payload), respond = std::move(respond), &app,
              io = executors.io]() { respond(run_command(*entry, payload, app, io)); };
  switch (entry->mode) {
    case RunMode::Serial:
      executors.serial(std::move(job));
      break;
    case RunMode::Blocking:
      executors.blocking(std::move(job));
      break;
    case RunMode::Async:
      executors.async(std::move(job));
      break;
  }
  return true;
}

}  // namespace tolvane
