#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/command_args.hpp"

namespace tolvane {

// Where a command's body runs.
enum class RunMode {
  // The serial command worker, in call order; never the GTK thread. Everything Serial waits
  // behind the body before it, so a Serial body finishes in milliseconds and waits for nothing:
  // no child, no network, no timer, no user (a dialog). A body that may is Blocking.
  Serial,
  // The blocking pool: bodies that wait on a child, a socket, a timer or the user.
  Blocking,
  // The I/O runtime: bodies that never block. They start one at a time in call order, so a
  // body that only posts to a connection's strand (the gateway tunnel's sends) keeps the page's
  // order on the wire.
  Async,
};

// Settles one call exactly once: a value resolves it, an error text rejects it.
using Responder = std::function<void(Result<nlohmann::json>)>;

struct CommandContext {
  std::string_view name;
  AppHandle& app;
  // The I/O runtime, where a body's sockets and timers live (empty without a runtime).
  boost::asio::any_io_executor io;
  // The blocking pool, for an Async body's short blocking steps (empty without a runtime).
  std::function<void(std::function<void()>)> blocking;
  // Set where the call can be answered later: an Async body that waits on the I/O runtime
  // takes it with defer() and answers through it once; its own return value is then dropped.
  Responder respond;
  bool deferred = false;
  Responder defer() {
    deferred = true;
    return respond;
  }
};

using CommandBody = Result<nlohmann::json> (*)(const CallArgs&, CommandContext&);

// The largest call body a command takes unless its row says otherwise: room for the page's
// usual arguments, and a bound on what a runaway page can make the GUI process copy.
inline constexpr size_t kDefaultMaxCallBody = 8u << 20;

struct CommandEntry {
  std::string_view name;
  // In reading order: the first bad argument is the one reported.
  std::vector<ArgSpec> args;
  RunMode mode = RunMode::Serial;
  CommandBody body = nullptr;
  // Bytes of the call's JSON body; refused while it is read when larger.
  size_t max_body = kDefaultMaxCallBody;
};

// Exact, case-sensitive match on the whole name.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// The answer of a command that answers null on success: null, or the status's error.
inline Result<nlohmann::json> null_or_error(const Status& status) {
  if (!status) return status.error();
  return nlohmann::json(nullptr);
}

// The answer of a command whose body comes with a later build.
Result<nlohmann::json> not_available(const CallArgs&, CommandContext& ctx);

// The table as data (name, arguments and their kinds, run mode), for the web
// contract and anything else outside C++ that must agree with it.
nlohmann::json describe_commands(std::span<const CommandEntry> table);

}  // namespace tolvane
