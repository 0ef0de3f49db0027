#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "platform/clock.hpp"

// The native client of the ClawHub registry's HTTP API: skill and package details, the package
// search and the download of a skill archive. Every call makes its own requests and keeps nothing.
namespace tolvane::skills {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// What every call takes besides its own arguments. The token and registry are as the page passed
// them (trimmed here); `clock` sleeps the rate-limit waits.
struct ClawHubCall {
  std::optional<std::string> token;
  std::optional<std::string> registry;
  platform::Clock* clock = nullptr;  // the system clock when null
};

// An archive may be as large as a skill install takes; a JSON answer far less.
inline constexpr size_t kClawHubMaxDownload = 83'886'080;
inline constexpr size_t kClawHubMaxJson = 16u << 20;

inline constexpr int kClawHubJsonAttempts = 4;
inline constexpr int kClawHubDownloadAttempts = 7;

// The endpoint's address under the registry base (the default registry when the argument is blank).
// A base with a sub-folder keeps it, as the page's own client resolves paths against it.
Result<std::string> clawhub_build_url(const std::optional<std::string>& registry,
                                      std::string_view path, const QueryPairs& query);

// A GET with the registry's headers; the token only when there is one.
HttpRequest clawhub_request(const std::string& url, const std::optional<std::string>& token,
                            size_t max_body);

// Seconds to wait after a 429 answer; `unix_now` is the current Unix time in seconds.
int64_t clawhub_rate_limit_wait(const HttpHeaders& headers, bool download, int64_t unix_now);

// At most 280 bytes of the answer's text, cut on a whole character and marked with "…"; empty
// when the first 4,096 bytes are not UTF-8.
std::string clawhub_error_excerpt(std::string_view body);

// The trimmed slug, or "无效的 skill slug: " with the argument as passed.
Result<std::string> validate_clawhub_slug(std::string_view slug);

Result<nlohmann::json> clawhub_skill_detail(std::string_view slug, const ClawHubCall& call);
Result<nlohmann::json> clawhub_package_detail(std::string_view name, const ClawHubCall& call);
Result<nlohmann::json> clawhub_packages_search(std::string_view query,
                                               std::optional<uint32_t> limit,
                                               const std::optional<std::string>& family,
                                               const std::optional<std::string>& channel,
                                               const ClawHubCall& call);
// The archive as standard base64.
Result<std::string> clawhub_download_skill_zip(std::string_view slug,
                                               const std::optional<std::string>& version,
                                               const ClawHubCall& call);

}  // namespace tolvane::skills
