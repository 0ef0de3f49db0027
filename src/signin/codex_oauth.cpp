/*
 * Carries the OpenAI Codex sign-in from the PKCE values to stored tokens.
 * sign_in_with_openai_codex waits in wait_for_codex_callback until the browser brings a code,
 * trades it in exchange_codex_code, then writes the profile and the gateway settings under one
 * lock. One redirect address serves both the authorize address and the token request, and the
 * verifier is sent only with the latter. A failure before the writes returns its error with the
 * gateway files untouched.
 */
#include "signin/codex_oauth.hpp"

#include <limits>

#include "common/encoding.hpp"
#include "common/json_depth.hpp"
#include "gateway/gateway_json.hpp"
#include "net/http_client.hpp"
#include "net/service_urls.hpp"
#include "platform/app_paths.hpp"
#include "signin/codex_callback.hpp"
#include "signin/oauth_common.hpp"
#include "signin/oauth_profiles.hpp"
#include "signin/oauth_progress.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;

// `expires_in` seconds after now, in milliseconds, without overflowing on a hostile value.
int64_t expiry_millis(int64_t now_ms, int64_t expires_in) {
  // The result is clamped at both ends. The first two tests keep the multiplication in range, the
  // next two the addition. With now_ms 1,000,000 and expires_in 3600, delta is 3,600,000 and the
  // result 4,600,000; an expires_in above kMax / 1000 gives kMax.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (expires_in > kMax / 1000) return kMax;
  if (expires_in < kMin / 1000) return kMin;
  int64_t delta = expires_in * 1000;
  if (delta > 0 && now_ms > kMax - delta) return kMax;
  if (delta < 0 && now_ms < kMin - delta) return kMin;
  return now_ms + delta;
}

}  // namespace

uint16_t codex_callback_port_from(std::optional<std::string_view> value) {
  // Five characters at most also keep the sum below within uint32_t, as it cannot pass 99999.
  // "70000" gets through here but falls back at the range test; "01455" gives 1455, and "+1455"
  // falls back at its sign.
  if (!value || value->empty() || value->size() > 5) return kCodexCallbackPort;
  uint32_t port = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return kCodexCallbackPort;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  return port == 0 || port > 65535 ? kCodexCallbackPort : static_cast<uint16_t>(port);
}

uint16_t codex_callback_port() {
  return codex_callback_port_from(
      platform::app_paths()->override_of("TOLVANE_CODEX_CALLBACK_PORT"));
}

std::string codex_redirect_uri(uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/auth/callback";
}

std::string codex_start_url(uint16_t port, std::string_view start_path) {
  return "http://localhost:" + std::to_string(port) + std::string(start_path);
}

std::string codex_authorize_url(const std::string& challenge, const std::string& state,
                                const std::string& redirect_uri) {
  // Only the S256 hash of the verifier goes out here. state comes back in the redirect, where
  // handle_codex_callback compares it with expected_state.
  return service_url(Service::OpenAIOAuth) + "/oauth/authorize?" +
         encode_form_pairs({{"response_type", "code"},
                            {"client_id", std::string(kCodexClientId)},
                            {"redirect_uri", redirect_uri},
                            {"scope", "openid profile email offline_access"},
                            {"code_challenge", challenge},
                            {"code_challenge_method", "S256"},
                            {"state", state},
                            {"id_token_add_organizations", "true"},
                            {"codex_cli_simplified_flow", "true"},
                            {"originator", "codex_cli_rs"}});
}

Result<json> exchange_codex_code(const std::string& code, const std::string& verifier,
                                 const std::string& redirect_uri) {
  HttpRequest request;
  request.url = service_url(Service::OpenAIOAuth) + "/oauth/token";
  request.method = "POST";
  request.https_only = true;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  // redirect_uri must equal the one in the authorize address, and code_verifier must be the value
  // whose hash went out as code_challenge; otherwise the code is refused.
  request.body = encode_form_pairs({{"grant_type", "authorization_code"},
                                    {"client_id", std::string(kCodexClientId)},
                                    {"code", code},
                                    {"code_verifier", verifier},
                                    {"redirect_uri", redirect_uri}});
  auto response = http_fetch(request);
  if (!response) return make_error("OpenAI Codex token exchange failed: " + response.message());
  // The error text carries only the status number, not the answer's body. A status outside 400 to
  // 599 goes on to the JSON parser.
  if (response->status >= 400 && response->status <= 599) {
    return make_error("OpenAI Codex token exchange failed: HTTP status " +
                      std::to_string(response->status));
  }
  auto answer = parse_json_checked(response->body);
  if (!answer) return make_error("OpenAI Codex token response parse failed: " + answer.message());
  return answer;
}

// A JWT is header.payload.signature, so exactly two dots are required and the middle part is
// decoded. Each mismatch gives nullopt and not an error, so the sign-in goes on without an account
// id.
std::optional<std::string> codex_account_id_from_token(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  // For "aa.bbb.cc", first is 2 and second is 6, so the slice starts at 3 and is 3 long: "bbb".
  auto bytes = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return std::nullopt;
  auto parsed = parse_json_checked(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& claims = *parsed;
  auto auth = claims.find(std::string(kOpenAIAuthClaim));
  if (auth == claims.end() || !auth->is_object()) return std::nullopt;
  auto id = auth->find("chatgpt_account_id");
  if (id == auth->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// Blocks the calling thread while the callback server's handlers run on options.io. It must not be
// called from the only thread that runs that runtime, or the answer could not arrive.
Result<json> sign_in_with_openai_codex(AppHandle& app, const SigninEnv& env,
                                       const CodexConfigWriters& writers,
                                       const CodexOptions& options) {
  auto pkce = start_pkce();
  if (!pkce) return pkce.error();
  const std::string& verifier = pkce->verifier;
  const std::string& challenge = pkce->challenge;
  const std::string& state = pkce->state;
  const std::string redirect_uri = codex_redirect_uri(options.port);
  const std::string auth_url = codex_authorize_url(challenge, state, redirect_uri);

  // The browser's arguments are listed to every user; the authorize address with its state and
  // challenge reaches the browser only through the callback server's one-time redirect.
  auto callback = std::make_shared<CodexCallbackState>();
  // The fields are filled in before the server starts, because the request handlers read
  // expected_state, start_path and port without taking mu.
  callback->expected_state = state;
  // The start address is visible in the browser's arguments, so its path gets a random token of
  // its own and does not reuse state.
  auto start_token = generate_oauth_state();
  if (!start_token) return start_token.error();
  callback->start_path = "/start/" + *start_token;
  callback->authorize_url = auth_url;
  callback->port = options.port;
  const std::string start_url = codex_start_url(options.port, callback->start_path);
  // The lambda runs once the listener holds the port, so the browser cannot come too early. It is
  // called before the wait returns, which keeps its captured references valid.
  auto code =
      wait_for_codex_callback(options.io, options.port, callback, options.callback_limit, [&] {
        emit_progress(app, kCodexProvider, "browser_opening", {{"authUrl", auth_url}});
        (void)open_web_address(env, start_url);
        emit_progress(app, kCodexProvider, "waiting_callback");
      });
  // Covers a timeout, a reused start address, a redirect without a code, a port that could not be
  // taken, and the app shutting down.
  if (!code) return code.error();

  emit_progress(app, kCodexProvider, "exchanging_code");
  auto tokens = exchange_codex_code(*code, verifier, redirect_uri);
  if (!tokens) return tokens.error();
  const json& doc = *tokens;
  // The shape is tested first because operator[] on a const json requires the key to exist.
  if (!doc.is_object() || !doc.contains("access_token") || !doc["access_token"].is_string()) {
    return make_error("OpenAI Codex: missing access_token");
  }
  if (!doc.contains("refresh_token") || !doc["refresh_token"].is_string()) {
    return make_error(
        "OpenAI Codex: missing refresh_token (requires ChatGPT Plus/Codex subscription)");
  }
  const std::string access = doc["access_token"].get<std::string>();
  const std::string refresh = doc["refresh_token"].get<std::string>();
  // Stands when expires_in is absent, is not an integer (the string "3600", or 3600.5), or does
  // not fit int64_t.
  int64_t expires_in = 3600;
  auto given = doc.find("expires_in");
  // nlohmann counts unsigned numbers as integers too; without the range test, a value above the
  // int64_t maximum would turn negative in get<int64_t>().
  if (given != doc.end() && given->is_number_integer() &&
      (!given->is_number_unsigned() ||
       given->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    expires_in = given->get<int64_t>();
  }
  const int64_t expires = expiry_millis(env.clock->unix_millis(), expires_in);
  std::optional<json> extra;
  // A missing or empty id leaves extra unset, so the profile is written without an accountId.
  if (auto account = codex_account_id_from_token(access); account && !account->empty()) {
    extra = json{{"accountId", *account}};
  }

  {
    // One lock over the three writes, so no other writer lands between them.
    auto lock = lock_gateway_files();
    // The tokens go first: if this write fails, the function returns before the settings are
    // pointed at the provider.
    Status written =
        write_oauth_profile_for_all_agents_locked(kCodexProvider, access, refresh, expires, extra);
    if (!written) return written.error();
    // Either writer may be an empty std::function, and calling one would throw. Their answers are
    // dropped, so a failed settings write still ends in "success".
    if (writers.providers_patch_locked) {
      (void)writers.providers_patch_locked(
          {{"patch",
            {{"openai",
              {{"baseUrl", std::string(kOpenAIApiBase)}, {"api", "openai-responses"}}}}}});
    }
    if (writers.model_config_locked) {
      (void)writers.model_config_locked({{"model", {{"primary", "openai/codex-mini-latest"}}}});
    }
  }

  emit_progress(app, kCodexProvider, "success");
  return json{{"ok", true}, {"provider", kCodexProvider}};
}

}  // namespace tolvane::signin
