#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The local HTTP server of the OpenAI Codex sign-in on 127.0.0.1 and [::1]: it hands the browser
// the authorize address through a one-use start address, then receives the browser's redirect.
// It serves only this user's connections, and only while the flow waits for it.
namespace tolvane::signin {

// Shared by the flow and the handler of one run: the expected state, the start address and a
// one-use slot through which the first usable redirect hands over its code (or an error).
struct CodexCallbackState {
  std::string expected_state;
  // "/start/<token>": answered once with a redirect to `authorize_url`; a second use ends the
  // flow, since someone else may have raced the browser for it.
  std::string start_path;
  std::string authorize_url;
  // Requests must name localhost, 127.0.0.1 or [::1] with this port; 0 leaves Host unchecked.
  uint16_t port = 0;
  std::mutex mu;
  bool started = false;
  std::function<void(Result<std::string>)> sender;  // empty once used
};

struct CallbackReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::string location;  // for a redirect
};

// The flow's error when the start address is opened a second time.
inline constexpr std::string_view kCodexStartReused =
    "OpenAI Codex sign-in stopped: its one-time start address was opened a second time, so "
    "another program may have raced the browser for it. Start the sign-in again.";

// The query of a request target ("/path?a=b"), percent escapes and "+" decoded; a later key
// replaces an earlier one. A broken escape or a key or value that is not UTF-8 is refused.
Result<std::map<std::string, std::string>> decode_query(std::string_view target);

// GET or HEAD /auth/callback with its decoded query.
CallbackReply handle_codex_callback(const std::map<std::string, std::string>& query,
                                    CodexCallbackState& state);

// What a connection to the server gets for any request: the router's answer.
CallbackReply route_codex_request(std::string_view method, std::string_view target,
                                  std::string_view host, CodexCallbackState& state);

// Refuses with a clear text when another user listens on `port` at any loopback address; binds
// 127.0.0.1:`port` and [::1]:`port` on the I/O runtime `io`, calls `on_listening`, then serves
// until the slot delivers a value or `limit` passes. The caller's thread waits; the port is free
// again when this returns. The code, or the flow's error text.
Result<std::string> wait_for_codex_callback(boost::asio::any_io_executor io, uint16_t port,
                                            std::shared_ptr<CodexCallbackState> state,
                                            std::chrono::milliseconds limit,
                                            const std::function<void()>& on_listening);

}  // namespace tolvane::signin
