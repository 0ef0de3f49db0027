#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "cli/cli_json.hpp"
#include "platform/clock.hpp"

// `openclaw plugins install`, repeated while the skill registry refuses with a rate limit.
namespace tolvane::cli {

inline constexpr int kPluginInstallRuns = 4;
inline constexpr uint64_t kRetryAfterMaxSeconds = 300;
inline constexpr std::string_view kRateLimitHint =
    " 提示：ClawHub 对匿名请求限流较严，可先在终端执行 clawhub login，或稍后重试。";

// Whether the tool's combined output reads as a registry rate limit.
bool looks_rate_limited(std::string_view output);

// The wait after failed run `run_index` (from 0): a Retry-After value of 1 to 300 seconds found
// in `output`, else 12 + 14 × run_index.
std::chrono::seconds retry_wait(std::string_view output, int run_index);

// Installs `package_spec`: {ok, stdout, stderr[, alreadyInstalled]} or {ok: false, error}. One
// install runs at a time; a second caller waits for the first to answer. The waits between runs
// are slept on `clock`.
nlohmann::json install_plugin(std::string_view package_spec, const RegistryAuth& auth,
                              platform::Clock& clock);

}  // namespace tolvane::cli
