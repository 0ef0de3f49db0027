/*
 * Turns one HTTP request to the local sign-in listener into a reply. The Host is checked first,
 * then the path, and the query is read only for the callback path. The start path gives out the
 * authorize address once; the callback path passes the code, or an error, to the waiting flow
 * through state.sender. Both handlers take sender out under state.mu, so the flow gets at most one
 * result.
 */
#include "common/text.hpp"
#include "signin/codex_callback.hpp"

namespace tolvane::signin {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one key or value: '+' becomes a space and %XX one byte, so "a%2Bb+c" gives "a+b c". A
// malformed escape fails the whole query instead of passing through as text.
Result<std::string> decode_part(std::string_view part) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '+') {
      out += ' ';
    } else if (part[i] == '%') {
      // Both digits must lie inside the part. For "%4", i + 2 and the size are both 2, so it is
      // refused before part[i + 2] is read; "%41" with size 3 passes.
      if (i + 2 >= part.size()) {
        return make_error("Failed to deserialize query string: invalid percent escape");
      }
      int hi = hex_value(part[i + 1]);
      int lo = hex_value(part[i + 2]);
      if (hi < 0 || lo < 0) {
        return make_error("Failed to deserialize query string: invalid percent escape");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += part[i];
    }
  }
  // Tested on the finished bytes, because one character can be spread over several escapes, as in
  // %C3%A9.
  if (!is_valid_utf8(out)) return make_error("Failed to deserialize query string: invalid UTF-8");
  return out;
}

constexpr const char* kSuccessPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Authentication successful</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  background: #f5f5f5; font-family: sans-serif; }
.box { background: #fff; padding: 2rem 3rem; border-radius: 8px;
  box-shadow: 0 2px 8px rgba(0,0,0,.1); text-align: center; }
h1 { color: #1a1a1a; font-size: 1.5rem; }
p { color: #666; }
</style>
</head>
<body>
<div class="box">
<h1>✓ Authentication successful</h1>
<p>Return to Tolvane to continue.</p>
</div>
</body>
</html>
)";

CallbackReply plain(unsigned status, std::string body) {
  return {status, "text/plain; charset=utf-8", std::move(body), {}};
}

// A page that another site's name resolves to (DNS rebinding) names that site in Host.
bool host_allowed(std::string_view host, uint16_t port) {
  if (port == 0) return true;
  // Host names ignore case, and the port has to be there: with port 1455, "LOCALHOST:1455" passes
  // and a bare "localhost" does not.
  const std::string lower = ascii_lower(host);
  const std::string suffix = ":" + std::to_string(port);
  return lower == "localhost" + suffix || lower == "127.0.0.1" + suffix ||
         lower == "[::1]" + suffix;
}

CallbackReply handle_start(std::string_view method, CodexCallbackState& state) {
  // Only the browser's navigation uses it up; a HEAD would spend it without the redirect.
  if (method != "GET") return plain(405, "Method Not Allowed");
  // The test and the setting of started share one lock, so two GETs at once cannot both get the
  // redirect.
  std::lock_guard lock(state.mu);
  if (!state.started) {
    state.started = true;
    return {302, "text/plain; charset=utf-8", "Redirecting to the sign-in page.",
            state.authorize_url};
  }
  // A repeated GET ends a flow that is still waiting, with kCodexStartReused. Further repeats find
  // sender empty and only get the 410.
  if (auto sender = std::move(state.sender)) {
    // A moved-from std::function has an unspecified value, so it is emptied by hand for the next
    // test of it.
    state.sender = nullptr;
    sender(make_error(std::string(kCodexStartReused)));
  }
  return plain(410, "This sign-in address was already used. Start the sign-in again in Tolvane.");
}

}  // namespace

// Splits at '&', then at the first '='. "a=1&&b&a=2" gives a = "2" and b = "": empty pairs are
// skipped, a key without '=' gets an empty value, and the last of repeated keys wins.
Result<std::map<std::string, std::string>> decode_query(std::string_view target) {
  std::map<std::string, std::string> query;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return query;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = decode_part(pair.substr(0, eq));
    if (!key) return key.error();
    auto value =
        decode_part(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) return value.error();
    query[*key] = *value;
  }
  return query;
}

CallbackReply handle_codex_callback(const std::map<std::string, std::string>& query,
                                    CodexCallbackState& state) {
  auto st = query.find("state");
  // Returns before sender is touched, so a stray request with a wrong state cannot end the flow
  // and the real redirect can still arrive.
  if (st == query.end() || st->second != state.expected_state) {
    return plain(400, "State mismatch");
  }
  auto code = query.find("code");
  std::function<void(Result<std::string>)> sender;
  {
    std::lock_guard lock(state.mu);
    sender = std::move(state.sender);
    state.sender = nullptr;
    // Empty once a result was delivered; a reloaded callback page then gets its reply without a
    // second delivery.
    if (sender) {
      sender(code == query.end() ? Result<std::string>(make_error("Missing code"))
                                 : Result<std::string>(code->second));
    }
  }
  if (code == query.end()) return plain(400, "Missing authorization code");
  return {200, "text/html; charset=utf-8", kSuccessPage, {}};
}

CallbackReply route_codex_request(std::string_view method, std::string_view target,
                                  std::string_view host, CodexCallbackState& state) {
  if (!host_allowed(host, state.port)) return plain(421, "Misdirected Request");
  std::string_view path = target.substr(0, target.find('?'));
  // Without the empty test, a target with an empty path would match a start_path that was not set.
  if (!state.start_path.empty() && path == state.start_path) return handle_start(method, state);
  if (path != "/auth/callback") return plain(404, "Not Found");
  if (method != "GET" && method != "HEAD") return plain(405, "Method Not Allowed");
  auto query = decode_query(target);
  if (!query) return plain(400, query.message());
  return handle_codex_callback(*query, state);
}

}  // namespace tolvane::signin
