#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command.hpp"

namespace tolvane {

using Job = std::function<void()>;
using Executor = std::function<void(Job)>;

// Where bodies run, one executor for each run mode.
struct Executors {
  Executor serial;
  Executor blocking;
  // Runs jobs one at a time in the order they were handed over, on the I/O runtime.
  Executor async;
  // The I/O runtime itself, for sockets and timers that live there (empty without a runtime).
  boost::asio::any_io_executor io;
};

// Checks the arguments in table order, then runs the body on this thread; the
// first bad argument rejects the call and the body never runs.
Result<nlohmann::json> run_command(const CommandEntry& entry, const CallPayload& payload,
                                   AppHandle& app, boost::asio::any_io_executor io = {});
// The same, answering through `respond` once: at once, or later when the body deferred.
void run_command_answer(const CommandEntry& entry, const CallPayload& payload, AppHandle& app,
                        const Executors& executors, Responder respond);

// Parses a call body: JSON text, or a bytes payload when it is not JSON. Text nested deeper than
// kMaxJsonDepth is refused before it is parsed, whatever it is.
Result<CallPayload> parse_call_body(const std::string& body);

// Hands an admitted call to its command in `table`. Returns false, without
// answering, when no command has that name. Never waits for the body.
bool dispatch_command(std::span<const CommandEntry> table, std::string_view name,
                      CallPayload payload, Responder respond, AppHandle& app,
                      const Executors& executors);

// The same for a call body as the page sent it: parsed (parse_call_body) by the job, where the
// command runs, so a large body never holds up the thread that hands calls over.
bool dispatch_call(std::span<const CommandEntry> table, std::string_view name, std::string body,
                   Responder respond, AppHandle& app, const Executors& executors);

}  // namespace tolvane
