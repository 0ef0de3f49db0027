/*
 * Looks a command up by name, wraps its argument checks, body and answer in one job, and hands
 * that job to the executor its run mode selects. For an unknown name the responder stays uncalled,
 * so the caller must settle the call.
 */
#include "shell/dispatcher.hpp"

#include <exception>
#include <memory>

#include "shell/command_table.hpp"

namespace tolvane {
namespace {

// Checks the arguments in table order, then runs the body; the first bad
// argument rejects the call and the body never runs.
Result<nlohmann::json> run_entry(const CommandEntry& entry, const CallPayload& payload,
                                 AppHandle& app) {
  for (const auto& spec : entry.args) {
    if (auto st = check_arg(entry.name, spec, payload); !st) return st.error();
  }
  CallArgs args(payload);
  CommandContext ctx{entry.name, app};
  // An exception becomes an ordinary rejection here, so the responder still gets an answer when
  // the body throws.
  try {
    return entry.body(args, ctx);
  } catch (const std::exception& e) {
    return make_error(std::string("command failed: ") + e.what());
  } catch (...) {
    return make_error("command failed");
  }
}

}  // namespace

bool dispatch_command(std::string_view name, CallPayload payload, Responder respond, AppHandle& app,
                      const Executors& executors) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) return false;
  // The job may outlive this call, so it owns the payload and responder; `app` is held by
  // reference and must live until then.
  auto job = [entry, payload = std::move(payload), respond = std::move(respond), &app]() {
    respond(run_entry(*entry, payload, app));
  };
  switch (entry->mode) {
    case RunMode::Main:
      executors.serial(std::move(job));
      break;
    case RunMode::Task:
    case RunMode::TaskPoolStep:
      executors.async(std::move(job));
      break;
    case RunMode::TaskPool:
      executors.blocking(std::move(job));
      break;
  }
  return true;
}

}  // namespace tolvane
