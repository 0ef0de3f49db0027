/*
 * Takes a call from its name and payload to a settled answer. The dispatch functions find the row
 * on the calling thread and queue a job on the executor for its run mode; that job checks the
 * arguments, runs the body and answers through the responder. Queued jobs hold the table row by
 * pointer and the app handle by reference, so both must outlive them.
 */
#include "ipc/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "common/json_depth.hpp"

namespace tolvane {
namespace {

void run(Job job, RunMode mode, const Executors& executors) {
  switch (mode) {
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
}

}  // namespace

Result<CallPayload> parse_call_body(const std::string& body) {
  CallPayload payload;
  // An empty body is a call without arguments: the default payload is an empty JSON object.
  if (body.empty()) return payload;
  if (json_nesting_depth(body) > kMaxJsonDepth) {
    return make_error(fmt::format("IPC call body nests deeper than {} levels", kMaxJsonDepth));
  }
  // With exceptions switched off, text that is not JSON yields a discarded value, which marks the
  // payload as bytes.
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    payload.bytes = true;
  } else {
    payload.json = std::move(parsed);
  }
  return payload;
}

Result<nlohmann::json> run_command(const CommandEntry& entry, const CallPayload& payload,
                                   AppHandle& app, boost::asio::any_io_executor io) {
  auto args = CallArgs::check(entry.name, entry.args, payload);
  if (!args) return args.error();
  // The responder and the blocking pool stay empty here; the answer is the body's return value
  // alone.
  CommandContext ctx{entry.name, app, std::move(io)};
  try {
    return entry.body(*args, ctx);
  } catch (const std::exception& e) {
    return make_error(std::string("command failed: ") + e.what());
  } catch (...) {
    return make_error("command failed");
  }
}

void run_command_answer(const CommandEntry& entry, const CallPayload& payload, AppHandle& app,
                        const Executors& executors, Responder respond) {
  auto args = CallArgs::check(entry.name, entry.args, payload);
  if (!args) return respond(args.error());
  // respond is copied into the context, so this function still has its own to answer with when the
  // body does not defer.
  CommandContext ctx{entry.name, app, executors.io, executors.blocking, respond};
  // Set beforehand because the last catch leaves it untouched: an exception not derived from
  // std::exception still rejects the call with this text.
  Result<nlohmann::json> answer = make_error("command failed");
  try {
    answer = entry.body(*args, ctx);
  } catch (const std::exception& e) {
    answer = make_error(std::string("command failed: ") + e.what());
  } catch (...) {
  }
  if (!ctx.deferred) respond(std::move(answer));
}

bool dispatch_command(std::span<const CommandEntry> table, std::string_view name,
                      CallPayload payload, Responder respond, AppHandle& app,
                      const Executors& executors) {
  const CommandEntry* entry = find_command(table, name);
  if (entry == nullptr) return false;
  // The job owns the payload and a copy of the executors, so the caller's may go as soon as this
  // returns.
  run([entry, payload = std::move(payload), respond = std::move(respond), &app,
       executors]() { run_command_answer(*entry, payload, app, executors, respond); },
      entry->mode, executors);
  return true;
}

bool dispatch_call(std::span<const CommandEntry> table, std::string_view name, std::string body,
                   Responder respond, AppHandle& app, const Executors& executors) {
  const CommandEntry* entry = find_command(table, name);
  // An unknown name is turned down before the body is parsed, so even a malformed body gives false
  // here, not an error.
  if (entry == nullptr) return false;
  run(
      [entry, body = std::move(body), respond = std::move(respond), &app, executors]() {
        auto payload = parse_call_body(body);
        if (!payload) return respond(payload.error());
        run_command_answer(*entry, *payload, app, executors, respond);
      },
      entry->mode, executors);
  return true;
}

}  // namespace tolvane
