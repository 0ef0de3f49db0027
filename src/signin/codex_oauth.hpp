#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "signin/signin_env.hpp"

// The OpenAI Codex sign-in: authorization code with PKCE, the browser's redirect caught by a
// local callback server, the token exchange, then the gateway's files.
namespace tolvane::signin {

inline constexpr std::string_view kCodexProvider = "openai-codex";
inline constexpr std::string_view kCodexClientId = "app_Rt9wQz4LbN2xKd6VmP3sGy8T";
inline constexpr uint16_t kCodexCallbackPort = 1455;
inline constexpr std::chrono::seconds kCodexCallbackLimit{300};
inline constexpr std::string_view kOpenAIApiBase = "https://api.openai.com/v1";
inline constexpr std::string_view kOpenAIAuthClaim = "https://api.openai.com/auth";

// "http://localhost:<port>/auth/callback".
std::string codex_redirect_uri(uint16_t port);

// "http://localhost:<port><start_path>": what the browser is given to open.
std::string codex_start_url(uint16_t port, std::string_view start_path);

std::string codex_authorize_url(const std::string& challenge, const std::string& state,
                                const std::string& redirect_uri);

// The parsed token answer, or the flow's error text.
Result<nlohmann::json> exchange_codex_code(const std::string& code, const std::string& verifier,
                                           const std::string& redirect_uri);

// `chatgpt_account_id` from the access token's claims; the signature is not checked (the value
// only labels the profile).
std::optional<std::string> codex_account_id_from_token(std::string_view token);

// The providers patch and the model writer of the models area, called in-process while the flow
// holds the gateway files lock (the `_locked` forms). Their answers are not looked at.
struct CodexConfigWriters {
  std::function<nlohmann::json(const nlohmann::json&)> providers_patch_locked;
  std::function<nlohmann::json(const nlohmann::json&)> model_config_locked;
};

// Start-up hands the models area's writers over; the command uses them.
void install_codex_config_writers(CodexConfigWriters writers);
CodexConfigWriters installed_codex_config_writers();

// TOLVANE_CODEX_CALLBACK_PORT moves the callback server (and the redirect address) off 1455, so
// that tests run beside a real sign-in: decimal digits naming 1 to 65535, anything else 1455.
uint16_t codex_callback_port_from(std::optional<std::string_view> value);
uint16_t codex_callback_port();

struct CodexOptions {
  uint16_t port = kCodexCallbackPort;
  std::chrono::milliseconds callback_limit = kCodexCallbackLimit;
  // The I/O runtime, where the callback server's sockets and timers live.
  boost::asio::any_io_executor io;
};

// The whole flow; resolves {ok, provider}. Every failure is the error text.
Result<nlohmann::json> run_openai_codex_oauth(AppHandle& app, const SigninEnv& env,
                                              const CodexConfigWriters& writers,
                                              const CodexOptions& options = {});

}  // namespace tolvane::signin
