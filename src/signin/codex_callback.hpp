#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The local HTTP server that receives the browser's redirect of the OpenAI Codex sign-in on
// 127.0.0.1. It serves only while the flow waits for it.
namespace tolvane::signin {

// Shared by the flow and the handler of one run: the expected state and a one-use slot through
// which the first usable redirect hands over its code (or "Missing code").
struct CodexCallbackState {
  std::string expected_state;
  std::mutex mu;
  std::function<void(Result<std::string>)> sender;  // empty once used
};

struct CallbackReply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
};

// The query of a request target ("/path?a=b"), percent escapes and "+" decoded; a later key
// replaces an earlier one. A broken escape, a NUL, or a key or value that is not UTF-8 is
// refused.
Result<std::map<std::string, std::string>> decode_query(std::string_view target);

// GET or HEAD /auth/callback with its decoded query.
CallbackReply handle_codex_callback(const std::map<std::string, std::string>& query,
                                    CodexCallbackState& state);

// What a connection to the server gets for any request: the router's answer.
CallbackReply route_codex_request(std::string_view method, std::string_view target,
                                  CodexCallbackState& state);

// Binds 127.0.0.1:`port`, calls `on_listening`, then serves until the slot delivers a value or
// `limit` passes; the port is free again when this returns. The code, or the flow's error text.
Result<std::string> wait_for_codex_callback(uint16_t port, CodexCallbackState& state,
                                            std::chrono::milliseconds limit,
                                            const std::function<void()>& on_listening);

}  // namespace tolvane::signin
