#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/command_args.hpp"

namespace tolvane {

// Settles one call exactly once: a value resolves it, an error text rejects it.
using Responder = std::function<void(Result<nlohmann::json>)>;
using Job = std::function<void()>;
using Executor = std::function<void(Job)>;

// Where bodies run. `serial` keeps the arrival order of synchronous commands
// without holding the window's event loop; `async` is the asynchronous
// runtime, `blocking` its blocking pool.
struct Executors {
  Executor serial;
  Executor async;
  Executor blocking;
};

// Hands an admitted call to its command. Returns false, without answering,
// when no command has that name. Never waits for the body.
bool dispatch_command(std::string_view name, CallPayload payload, Responder respond, AppHandle& app,
                      const Executors& executors);

}  // namespace tolvane
