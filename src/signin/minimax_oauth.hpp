#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "ipc/app_handle.hpp"
#include "signin/signin_env.hpp"

// The MiniMax sign-in: a user code with PKCE, approved in the browser, then token polls.
namespace tolvane::signin {

inline constexpr std::string_view kMiniMaxProvider = "minimax-portal";
inline constexpr std::string_view kMiniMaxClientId = "5c1f0e2a-86d2-4d6e-8a17-2f6c9b0d4e51";
inline constexpr std::chrono::seconds kMiniMaxApprovalLimit{600};
inline constexpr std::chrono::milliseconds kMiniMaxDefaultInterval{2000};

struct MiniMaxRegion {
  std::string label;     // "cn" or "global"
  std::string api_base;  // https address without a path
};

// Exactly "cn" after trimming is the China region; anything else the global one.
MiniMaxRegion minimax_region(std::string_view region);

struct MiniMaxUserCode {
  std::string user_code;
  std::string verification_uri;
  std::chrono::milliseconds interval{kMiniMaxDefaultInterval};
};

Result<MiniMaxUserCode> minimax_request_user_code(const std::string& api_base,
                                                  const std::string& challenge,
                                                  const std::string& state);

struct MiniMaxPending {};
// Success holds the token answer; an Error the text the call is rejected with.
using MiniMaxPollOutcome = std::variant<nlohmann::json, MiniMaxPending, Error>;

// Decides a poll answer's parsed JSON, whatever its status.
MiniMaxPollOutcome minimax_poll_decision(const nlohmann::json& answer);

MiniMaxPollOutcome minimax_poll_token(const std::string& api_base, const std::string& user_code,
                                      const std::string& verifier);

// The whole flow; resolves {ok, provider, region}. Every failure is the error text.
Result<nlohmann::json> sign_in_with_minimax(
    std::string_view region, AppHandle& app, const SigninEnv& env,
    std::chrono::milliseconds approval_limit = kMiniMaxApprovalLimit);

}  // namespace tolvane::signin
