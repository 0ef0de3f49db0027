/*
 * Answers calls from the web page and carries events back to it. handle first asks refusal for
 * admission; a key starting with "plugin:" then runs at once in builtin, which drives the window
 * and keeps listeners_, while another key goes to dispatch_call with the executors. emit feeds
 * events_, whose listener check reads the same listeners_ that listen, unlisten and page_committed
 * change. A reply is JSON, with status 200 for a result and 400 for an error text.
 */
#include "ipc/bridge.hpp"

#include <fmt/format.h>

#include "config/app_identity.hpp"

namespace tolvane {
namespace {

constexpr int kResolve = 200;
constexpr int kReject = 400;

std::string reject_body(const std::string& text) {
  return nlohmann::json(text).dump();
}

constexpr ArgSpec kSetSizeArgs[] = {{"width", ArgKind::OptU32}, {"height", ArgKind::OptU32}};
constexpr ArgSpec kSetThemeArgs[] = {{"theme", ArgKind::OptText}};
constexpr ArgSpec kListenArgs[] = {{"event", ArgKind::Text}, {"handler", ArgKind::OptU32}};
constexpr ArgSpec kUnlistenArgs[] = {{"event", ArgKind::Text}, {"eventId", ArgKind::OptU32}};

}  // namespace

// The last lambda holds `this`, so the Bridge must stay at its address as long as events_ may call
// it.
Bridge::Bridge(const config::PermissionTable& table, std::span<const CommandEntry> commands,
               Executors executors, AppHandle& app, std::function<void()> close_requested)
    : table_(table),
      commands_(commands),
      executors_(std::move(executors)),
      app_(app),
      close_requested_(std::move(close_requested)),
      events_(
          platform::post_to_gui,
          [](std::string batch, std::function<void()> done) {
            platform::main_window::deliver_events(std::move(batch), std::move(done));
          },
          [this](std::string_view event) { return listeners_.contains(event); }) {}

// Gives the rejection body for a call that config::admit turns down, else nullopt. loopback_port_
// is read at each call, so the same key and origin can pass once and be refused later.
std::optional<std::string> Bridge::refusal(std::string_view key,
                                           const std::optional<std::string>& origin) const {
  config::CallContext ctx;
  ctx.window_label = std::string(config::kMainWindowLabel);
  ctx.webview_label = std::string(config::kMainWindowLabel);
  ctx.origin = origin.value_or("");
  ctx.loopback_serving_port = loopback_port_;
  if (auto admitted = config::admit(table_, key, ctx); !admitted) {
    return reject_body(admitted.message());
  }
  return std::nullopt;
}

size_t Bridge::body_limit(std::string_view key) const {
  const CommandEntry* entry = find_command(commands_, key);
  return entry != nullptr ? entry->max_body : kDefaultMaxCallBody;
}

void Bridge::handle(platform::IpcRequest request, platform::IpcReply reply) {
  // Again here: the loopback port may have been withdrawn since the body was read.
  if (auto refused = refusal(request.key, request.origin)) return reply(kReject, *refused);
  if (request.key.starts_with("plugin:")) {
    auto parsed = parse_call_body(request.body);
    if (!parsed) return reply(kReject, reject_body(parsed.message()));
    auto result = builtin(request.key, *parsed);
    return result ? reply(kResolve, result->dump()) : reply(kReject, reject_body(result.message()));
  }
  // Holds its own copy of reply because a command may finish after handle has returned.
  auto respond = [reply](Result<nlohmann::json> result) {
    if (result) {
      // With the default handler dump throws on text that is not valid UTF-8; replace puts U+FFFD
      // in its place, so the call still gets an answer.
      reply(kResolve, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      reply(kReject, reject_body(result.message()));
    }
  };
  // The body is parsed where the command runs: a gateway frame of 64 KiB takes longer to parse
  // than everything else this thread does for the call, and the GUI thread also delivers events.
  if (!dispatch_call(commands_, request.key, std::move(request.body), respond, app_, executors_)) {
    reply(kReject, reject_body(fmt::format("Command {} not found", request.key)));
  }
}

Result<nlohmann::json> Bridge::builtin(std::string_view key, const CallPayload& payload) {
  namespace w = platform::main_window;
  // The comma runs the action and then yields a null JSON value, so the page's call resolves with
  // null.
  if (key == "plugin:window|minimize") return w::minimize(), nlohmann::json();
  if (key == "plugin:window|toggle_maximize" || key == "plugin:window|internal_toggle_maximize") {
    return w::toggle_maximize(), nlohmann::json();
  }
  if (key == "plugin:window|close") return close_requested_(), nlohmann::json();
  if (key == "plugin:window|is_maximized") return nlohmann::json(w::is_maximized());
  if (key == "plugin:window|start_dragging") return w::start_dragging(), nlohmann::json();
  if (key == "plugin:window|inner_size") {
    auto [width, height] = w::inner_size_physical();
    return nlohmann::json{{"width", width}, {"height", height}};
  }
  if (key == "plugin:window|set_size") {
    auto args = CallArgs::check(key, kSetSizeArgs, payload);
    if (!args) return args.error();
    auto width = args->opt_u32("width"), height = args->opt_u32("height");
    // A failed read means the name is not in the spec; an empty optional, tested next, means the
    // page gave no value.
    if (!width || !height) return make_error("plugin:window|set_size reads an unknown argument");
    // The emptiness tests come first because the comparisons dereference. The upper bound also
    // keeps both casts to int in range: 100000 passes, 0 and 100001 do not.
    if (!*width || !*height || **width == 0 || **height == 0 || **width > 100000 ||
        **height > 100000) {
      return make_error(
          "invalid args `width` for command `plugin:window|set_size`: a size needs "
          "a width and a height from 1 to 100000");
    }
    return w::set_size_logical(static_cast<int>(**width), static_cast<int>(**height)),
           nlohmann::json();
  }
  if (key == "plugin:window|set_theme") {
    auto args = CallArgs::check(key, kSetThemeArgs, payload);
    if (!args) return args.error();
    auto theme = args->opt_text("theme");
    if (!theme) return theme.error();
    if (*theme && **theme != "light" && **theme != "dark") {
      return make_error(fmt::format(
          "invalid args `theme` for command `plugin:window|set_theme`: unknown theme {}", **theme));
    }
    return w::set_theme(*theme), nlohmann::json();
  }
  if (key == "plugin:event|listen" || key == "plugin:event|unlisten") {
    bool listen = key == "plugin:event|listen";
    std::string_view id_key = listen ? "handler" : "eventId";
    auto args =
        CallArgs::check(key, listen ? std::span(kListenArgs) : std::span(kUnlistenArgs), payload);
    if (!args) return args.error();
    auto id = args->opt_u32(id_key);
    auto event = args->text("event");
    if (!id || !event) return make_error(fmt::format("{} reads an unknown argument", key));
    if (!*id) {
      return make_error(
          fmt::format("invalid args `{}` for command `{}`: command {} missing "
                      "required key {}",
                      id_key, key, key, id_key));
    }
    // The eventId of an unlisten has to be the number that listen was given as handler, since both
    // work on the same set.
    if (listen) {
      listeners_[*event].insert(**id);
    } else if (auto it = listeners_.find(*event); it != listeners_.end()) {
      it->second.erase(**id);
      // The entry has to go with its last id, because the events_ check asks only whether the
      // event has an entry; a leftover would still count as a listener.
      if (it->second.empty()) listeners_.erase(it);
    }
    return nlohmann::json();
  }
  return make_error(fmt::format("Command {} not found", key));
}

// Forgets all registrations, so that no event counts as listened to until listen is called again.
void Bridge::page_committed() {
  listeners_.clear();
}

void Bridge::emit(std::string_view event, const nlohmann::json& payload) {
  nlohmann::json message{{"event", event}, {"payload", payload}};
  // The payload becomes text here, so later changes to it by the caller do not reach the queued
  // event.
  events_.push(event, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tolvane
