/*
 * Sends requests to the ClawHub registry and turns the answers into JSON or, for an archive,
 * base64 text. A detail, search or download call checks its argument first, builds the address
 * with clawhub_build_url, then runs a retry loop: the shared one in get_json, or its own for the
 * download. Both loops send through fetch, which walks redirects one exchange at a time. A 429
 * answer makes them sleep on the call's clock for clawhub_rate_limit_wait seconds before the next
 * attempt, until the attempts run out.
 */
#include "skills/clawhub_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <span>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "gateway/gateway_json.hpp"
#include "net/service_urls.hpp"
#include "net/url.hpp"

namespace tolvane::skills {
namespace {

// Upper bound in seconds of one rate-limit wait, whatever the headers ask for.
constexpr int64_t kMaxWait = 120;
constexpr int kMaxRedirects = 10;

// Blank text counts as absent, so an empty token field sends no Authorization header and an empty
// registry field selects the default one.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

platform::Clock& clock_of(const ClawHubCall& call) {
  return call.clock != nullptr ? *call.clock : platform::system_clock();
}

// An optional "+", then decimal digits only, within 64 bits.
std::optional<uint64_t> header_integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters are refused as well as overflow, so "30s" gives nothing rather than 30,
  // and a Retry-After written as a date is ignored.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first match wins. `name` must be passed in lower case, since only the header's own key is
// lowered before comparing.
std::optional<std::string> header_value(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_lower(key) == name) return std::string(trim_unicode(value));
  }
  return std::nullopt;
}

// Seconds from a reset header: a delay up to 10^9, beyond that a Unix time; 0 when unusable.
int64_t reset_seconds(const HttpHeaders& headers, std::string_view name, int64_t unix_now) {
  auto text = header_value(headers, name);
  if (!text) return 0;
  auto value = header_integer(*text);
  if (!value || *value == 0) return 0;
  // With the current time at 1700000000, a value of 45 waits 45 seconds and 600 is cut to 120,
  // while 1700000030 is read as a time and waits 30.
  if (*value <= 1'000'000'000) return static_cast<int64_t>(std::min<uint64_t>(*value, kMaxWait));
  // Checked before the cast below, which would turn such a value negative and make it look like a
  // time already past.
  if (*value > static_cast<uint64_t>(INT64_MAX)) return kMaxWait;
  const auto at = static_cast<int64_t>(*value);
  if (at <= unix_now) return 0;
  return std::min(at - unix_now, kMaxWait);
}

// Ports are compared with the scheme's default filled in, so an address that spells out its
// default port matches one that leaves it off.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// An absolute location is taken as it is. Otherwise "//host/x" borrows only the scheme, "/x" the
// whole origin, and a bare "y" replaces the last path segment: from "/api/v1/skills/x" it leads to
// "/api/v1/skills/y".
Result<Url> redirect_target(const Url& from, std::string_view location) {
  if (auto absolute = parse_url(location)) return absolute;
  std::string origin = from.scheme + "://" + from.host;
  if (from.port) origin += ":" + std::to_string(*from.port);
  std::string joined;
  if (location.starts_with("//")) {
    joined = from.scheme + ":" + std::string(location);
  } else if (location.starts_with('/')) {
    joined = origin + std::string(location);
  } else {
    joined = origin + from.path.substr(0, from.path.rfind('/') + 1) + std::string(location);
  }
  return parse_url(joined);
}

// One exchange, following redirects here rather than in the transport: the token goes only to
// the origin it was given for, never to another host, port or scheme.
Result<HttpResponse> fetch(const std::string& url, const std::optional<std::string>& token,
                           size_t max_body) {
  auto first = parse_url(url);
  if (!first) return first.error();
  Url current = *first;
  std::string target = url;
  for (int hop = 0;; ++hop) {
    // Compared with the first address on each hop, not with the previous one, so the token is
    // dropped on a foreign origin and sent again if the chain comes back.
    const bool keep_token = same_origin(current, *first);
    auto request = clawhub_request(target, keep_token ? token : std::nullopt, max_body);
    auto response = http_fetch(request);
    if (!response) return response.error();
    const long status = response->status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = header_value(response->headers, "location");
    // A redirect status without a Location header is handed to the caller like any other answer.
    if (!redirect || !location) return response;
    // Ten redirects are followed, so one call to this function makes at most eleven exchanges.
    if (hop == kMaxRedirects) return make_error("too many redirects");
    auto next = redirect_target(current, *location);
    if (!next) return make_error(fmt::format("bad redirect address: {}", next.message()));
    current = *next;
    target = current.serialize();
  }
}

std::string http_failure(long status, std::string_view body) {
  auto excerpt = clawhub_error_excerpt(body);
  if (excerpt.empty()) return fmt::format("ClawHub HTTP {}", status);
  return fmt::format("ClawHub HTTP {}: {}", status, excerpt);
}

int64_t unix_seconds(platform::Clock& clock) {
  return clock.unix_millis() / 1000;
}

Result<nlohmann::json> get_json(const std::string& url, const ClawHubCall& call) {
  auto& clock = clock_of(call);
  const auto token = trimmed_or_none(call.token);
  for (int attempt = 1;; ++attempt) {
    auto response = fetch(url, token, kClawHubMaxJson);
    if (!response) return make_error("请求 ClawHub 失败：" + response.message());
    // Any status under 400 counts as success here, and the body must then parse as JSON or the
    // call fails.
    if (response->status < 400) {
      auto doc = parse_json_text(response->body);
      if (!doc) return make_error("解析 ClawHub JSON 失败：" + doc.message());
      return std::move(*doc);
    }
    // Only 429 is retried; transport errors and other statuses end the call at once. With four
    // attempts there are at most three waits, and a fourth 429 is reported as a failure.
    if (response->status == 429 && attempt < kClawHubJsonAttempts) {
      const auto wait = clawhub_rate_limit_wait(response->headers, false, unix_seconds(clock));
      clock.sleep(std::chrono::seconds(wait));
      continue;
    }
    return make_error(http_failure(response->status, response->body));
  }
}

}  // namespace

Result<std::string> clawhub_build_url(const std::optional<std::string>& registry,
                                      std::string_view path, const QueryPairs& query) {
  std::string base = trimmed_or_none(registry).value_or(service_url(Service::ClawHub));
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are reduced to exactly one so that the endpoint is appended below the base: a
  // base path of "/hub//" with "/api/v1/download" gives "/hub/api/v1/download".
  base += '/';
  auto parsed = parse_url(base);
  if (!parsed) return make_error("无效的 ClawHub Registry：" + parsed.message());
  Url url = *parsed;
  // Needed when the base carries a query or fragment, because the slash added above then landed
  // there and not in the path.
  if (!url.path.ends_with('/')) url.path += '/';
  // The leading slash is dropped, since the base path already ends in one.
  url.path += path.starts_with('/') ? path.substr(1) : path;
  // Whatever query or fragment the base had is discarded; only the pairs passed in reach the
  // address.
  url.query.reset();
  url.fragment.reset();
  if (!query.empty()) {
    std::string q;
    for (const auto& [name, value] : query) {
      if (!q.empty()) q += '&';
      q += form_urlencode(name) + "=" + form_urlencode(value);
    }
    url.query = std::move(q);
  }
  return url.serialize();
}

HttpRequest clawhub_request(const std::string& url, const std::optional<std::string>& token,
                            size_t max_body) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(15);
  request.max_body = max_body;
  // Must stay off: fetch decides on each hop whether the token may go along, which it could not do
  // if the transport followed redirects itself.
  request.follow_redirects = false;
  request.https_only = true;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", "Tolvane Desktop"}};
  if (token && !token->empty()) request.headers.emplace_back("Authorization", "Bearer " + *token);
  return request;
}

int64_t clawhub_rate_limit_wait(const HttpHeaders& headers, bool download, int64_t unix_now) {
  int64_t retry_after = 0;
  if (auto text = header_value(headers, "retry-after")) {
    if (auto value = header_integer(*text)) {
      // Raised to at least 1 because 0 means "no usable header" further down; "Retry-After: 0"
      // therefore waits one second for a JSON call.
      retry_after = static_cast<int64_t>(std::clamp<uint64_t>(*value, 1, kMaxWait));
    }
  }
  int64_t reset = reset_seconds(headers, "ratelimit-reset", unix_now);
  // The second header is consulted only when the first is missing, unusable or already past.
  if (reset == 0) reset = reset_seconds(headers, "x-ratelimit-reset", unix_now);
  // The longer demand wins: Retry-After 5 with a reset in 30 seconds waits 30.
  int64_t wait = std::max(retry_after, reset);
  if (wait == 0) wait = download ? 32 : 8;
  // Downloads do not accept short waits: 10 becomes 32, while 25 stays 25.
  if (download && wait < 20) wait = 32;
  return std::min(wait, kMaxWait);
}

std::string clawhub_error_excerpt(std::string_view body) {
  // The cut comes before the trimming, so leading blanks count towards these bytes.
  auto head = body.substr(0, 4096);
  if (!is_valid_utf8(head)) return {};
  auto text = trim_unicode(head);
  if (text.size() <= 280) return std::string(text);
  size_t cut = 280;
  // Back to the first byte of the character that the cut falls in.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

Result<std::string> validate_clawhub_slug(std::string_view slug) {
  auto t = trim_unicode(slug);
  if (t.empty() || t.find('/') != std::string_view::npos ||
      t.find('\\') != std::string_view::npos || t.find("..") != std::string_view::npos) {
    return make_error("无效的 skill slug: " + std::string(slug));
  }
  return std::string(t);
}

Result<nlohmann::json> clawhub_skill_detail(std::string_view slug, const ClawHubCall& call) {
  auto valid = validate_clawhub_slug(slug);
  if (!valid) return valid.error();
  auto url = clawhub_build_url(call.registry, "/api/v1/skills/" + form_urlencode(*valid), {});
  if (!url) return url.error();
  return get_json(*url, call);
}

Result<nlohmann::json> clawhub_package_detail(std::string_view name, const ClawHubCall& call) {
  auto t = trim_unicode(name);
  // Unlike a slug, a package name may contain "/"; encoding keeps it inside one path segment.
  if (t.empty() || t.find("..") != std::string_view::npos) {
    return make_error("无效的包名: " + std::string(name));
  }
  auto url = clawhub_build_url(call.registry, "/api/v1/packages/" + form_urlencode(t), {});
  if (!url) return url.error();
  return get_json(*url, call);
}

Result<nlohmann::json> clawhub_packages_search(std::string_view query,
                                               std::optional<uint32_t> limit,
                                               const std::optional<std::string>& family,
                                               const std::optional<std::string>& channel,
                                               const ClawHubCall& call) {
  auto q = trim_unicode(query);
  // A blank query is answered with an empty result list and no request.
  if (q.empty()) return nlohmann::json{{"results", nlohmann::json::array()}};
  // No limit means 30, while 0 becomes 1 and 500 becomes 100.
  const uint32_t n = std::clamp<uint32_t>(limit.value_or(30), 1, 100);
  QueryPairs pairs = {{"q", std::string(q)}, {"limit", std::to_string(n)}};
  if (auto f = trimmed_or_none(family)) pairs.emplace_back("family", *f);
  if (auto c = trimmed_or_none(channel)) pairs.emplace_back("channel", *c);
  auto url = clawhub_build_url(call.registry, "/api/v1/packages/search", pairs);
  if (!url) return url.error();
  return get_json(*url, call);
}

Result<std::string> clawhub_download_skill_zip(std::string_view slug,
                                               const std::optional<std::string>& version,
                                               const ClawHubCall& call) {
  auto valid = validate_clawhub_slug(slug);
  if (!valid) return valid.error();
  QueryPairs pairs = {{"slug", *valid}};
  if (auto v = trimmed_or_none(version)) pairs.emplace_back("version", *v);
  auto url = clawhub_build_url(call.registry, "/api/v1/download", pairs);
  if (!url) return url.error();
  auto& clock = clock_of(call);
  const auto token = trimmed_or_none(call.token);
  for (int attempt = 1;; ++attempt) {
    // The transport reads the body as it arrives, so an archive over the cap ends here too.
    auto response = fetch(*url, token, kClawHubMaxDownload);
    if (!response) return make_error("下载 ClawHub 技能失败：" + response.message());
    if (response->status < 400) {
      const auto& body = response->body;
      // Base64 grows the data by a third: an archive at the full cap of 83,886,080 bytes becomes
      // 111,848,108 characters.
      return base64_encode(
          std::span(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
    }
    // Seven attempts allow up to six waits, each of at most 120 seconds, and the calling thread
    // sleeps through them.
    if (response->status == 429 && attempt < kClawHubDownloadAttempts) {
      const auto wait = clawhub_rate_limit_wait(response->headers, true, unix_seconds(clock));
      clock.sleep(std::chrono::seconds(wait));
      continue;
    }
    return make_error(http_failure(response->status, response->body));
  }
}

}  // namespace tolvane::skills
