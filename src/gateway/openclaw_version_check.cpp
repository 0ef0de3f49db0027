/*
 * Compares the installed openclaw with the release the npm registry names and answers in JSON.
 * find_openclaw_update drives it: it finds the executable, runs it with --version, lets
 * extract_cli_version pick the version from the output, asks the registry and hands both texts to
 * openclaw_update_available. That comparison uses parse_openclaw_version and falls back to plain
 * text order. The steps run one after another on the calling thread, and the registry is asked
 * only once the local version run has succeeded.
 */
#include "gateway/openclaw_version_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/json_depth.hpp"
#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_runner.hpp"
#include "net/http_client.hpp"
#include "net/service_urls.hpp"

namespace tolvane {
namespace {

using nlohmann::json;

constexpr std::string_view kPlatform = "linux";

// The zero of every run of ten Unicode decimal digits (general category Nd, Unicode 15).
constexpr std::array<char32_t, 63> kDigitZeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,
    0x0BE6,  0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,
    0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,
    0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450,
    0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0,
    0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

bool is_decimal_digit(char32_t c) {
  // The mathematical digits are five runs in a row.
  if (c >= 0x1D7CE && c <= 0x1D7FF) return true;
  // upper_bound finds the first zero above c, so the entry before it is the only run that could
  // hold c; this needs the table in ascending order. U+0665 lands after 0x0660 and 5 < 10 makes it
  // a digit, while ':' (0x3A) is 10 past 0x30 and is not. For c below 0x30 there is no entry
  // before, hence the test against begin().
  const auto after = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
  return after != kDigitZeros.begin() && c - *(after - 1) < 10;
}

// Decimal ASCII text to a 32-bit number; nullopt for any other character or an overflow.
std::optional<uint32_t> to_u32(std::string_view digits) {
  // Wider than the result, and checked after each digit: the value is at most 4294967295 before
  // the next multiplication, so the sum cannot wrap in 64 bits. "4294967296" gives nullopt at its
  // last digit.
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Splits at runs of Unicode white space; `text` is valid UTF-8.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  // npos means that no token is open. The tokens are views into `text`, which has to outlive them.
  size_t start = std::string_view::npos;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = decode_utf8_at(text, pos);
    const size_t len = cp ? cp->second : 1;
    const bool blank = cp && is_unicode_white_space(cp->first);
    if (blank && start != std::string_view::npos) {
      tokens.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = pos;
    }
    pos += len;
  }
  if (start != std::string_view::npos) tokens.push_back(text.substr(start));
  return tokens;
}

json failure(std::string error) {
  return {{"ok", false}, {"error", std::move(error)}, {"platform", kPlatform}};
}

// Standard error, then standard output, each decoded and trimmed, blank ones left out.
std::string nonzero_exit_detail(const ProcessOutput& run) {
  std::string detail;
  for (const std::string* stream : {&run.stderr, &run.stdout}) {
    const std::string text(trim_unicode(utf8_lossy(*stream)));
    if (text.empty()) continue;
    if (!detail.empty()) detail += '\n';
    detail += text;
  }
  return detail;
}

}  // namespace

std::optional<OpenclawVersion> parse_openclaw_version(std::string_view text) {
  const std::string_view t = trim_unicode(text);
  size_t pos = 0;
  // Takes the longest run of digits at pos, moving by whole code points, and is false when there
  // is none. It accepts non-ASCII digits, which to_u32 turns down later.
  auto digits = [&](std::string_view& out) {
    const size_t start = pos;
    while (pos < t.size()) {
      const auto cp = decode_utf8_at(t, pos);
      if (!cp || !is_decimal_digit(cp->first)) break;
      pos += cp->second;
    }
    out = t.substr(start, pos - start);
    return pos > start;
  };
  auto literal = [&](char c) {
    if (pos >= t.size() || t[pos] != c) return false;
    ++pos;
    return true;
  };

  std::string_view major, minor, patch, build;
  if (!digits(major) || !literal('.') || !digits(minor) || !literal('.') || !digits(patch)) {
    return std::nullopt;
  }
  bool has_build = false;
  // The rest must be '-' and digits up to the end: "1.2.3-4" gives {1, 2, 3, 4}, while "1.2.3-",
  // "1.2.3-beta" and "1.2.3-4x" give nothing.
  if (pos < t.size()) {
    if (!literal('-') || !digits(build)) return std::nullopt;
    has_build = true;
  }
  if (pos != t.size()) return std::nullopt;

  const auto a = to_u32(major);
  const auto b = to_u32(minor);
  const auto c = to_u32(patch);
  if (!a || !b || !c) return std::nullopt;
  // "1.2.3-99999999999" overflows to_u32 here and still yields {1, 2, 3, 0}.
  const uint32_t d = has_build ? to_u32(build).value_or(0) : 0;
  return OpenclawVersion{*a, *b, *c, d};
}

std::string extract_cli_version(std::string_view stdout_bytes) {
  const std::string text = utf8_lossy(stdout_bytes);
  std::string_view line = text;
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  const auto tokens = split_white_space(trim_unicode(line));
  // Searched from the end, so a product name before the version does no harm: of "openclaw v1.2.3
  // (abc)", "(abc)" is passed over and "v1.2.3" gives "1.2.3".
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
    std::string_view rest = *it;
    if (rest.starts_with('v') || rest.starts_with('V')) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') return std::string(rest);
  }
  return {};
}

bool openclaw_update_available(std::string_view current, std::string_view latest) {
  if (current.empty()) return false;
  const auto cur = parse_openclaw_version(current);
  const auto lat = parse_openclaw_version(latest);
  // Numbers matter here: 1.9.0 is below 1.10.0 as a tuple, though as text "1.10.0" sorts first. A
  // missing build is 0, so 1.2.3-1 counts as newer than 1.2.3.
  if (cur && lat) return *cur < *lat;
  // char_traits<char> compares as unsigned bytes, a proper prefix first.
  return current < latest;
}

Result<std::string> fetch_latest_openclaw_version(std::chrono::seconds timeout) {
  HttpRequest request;
  request.url = service_url(Service::NpmRegistry) + "/openclaw/latest";
  request.timeout = timeout;
  // The test override may point at 127.0.0.1; nothing else may downgrade to plain http.
  request.https_only = true;
  auto response = http_fetch(request);
  if (!response) return make_error("请求 npm registry 失败：" + response.message());
  if (response->status >= 400) {
    return make_error(
        fmt::format("请求 npm registry 失败：HTTP {} from {}", response->status, request.url));
  }
  auto parsed = parse_json_checked(response->body);
  if (!parsed) return make_error("解析 npm JSON 失败：" + parsed.message());
  const json& doc = *parsed;
  if (!doc.is_object()) return make_error("npm 响应缺少 version 字段");
  const auto it = doc.find("version");
  // The type is checked first because get<std::string>() throws on any other JSON type.
  if (it == doc.end() || !it->is_string()) return make_error("npm 响应缺少 version 字段");
  return it->get<std::string>();
}

json find_openclaw_update() {
  // A database error counts as no setting.
  std::optional<std::string> configured;
  if (auto record = read_gateway_local_merged()) configured = configured_openclaw_path(*record);
  const auto exe = resolve_openclaw_executable(
      configured ? std::optional<std::string_view>(*configured) : std::nullopt);
  // No executable is a normal answer: ok stays true, and neither the version run nor the registry
  // request takes place.
  if (!exe) {
    return {{"ok", true},
            {"exeFound", false},
            {"exePath", nullptr},
            {"currentVersion", ""},
            {"latestVersion", nullptr},
            {"registryError", nullptr},
            {"updateAvailable", false},
            {"platform", kPlatform}};
  }

  auto run = run_openclaw_hidden(*exe, {"--version"}, {}, kVersionProbeTimeLimit);
  if (!run) return failure("执行 openclaw --version 失败：" + run.message());
  if (run->exit_code != 0)
    return failure("openclaw --version 退出非零：" + nonzero_exit_detail(*run));
  const std::string current = extract_cli_version(run->stdout);

  json answer = {{"ok", true},
                 {"exeFound", true},
                 {"exePath", *exe},
                 {"currentVersion", current},
                 {"platform", kPlatform}};
  // A registry failure keeps ok true and the local version in the answer, with the reason in
  // registryError. Failures of the version run above return ok false instead.
  auto latest = fetch_latest_openclaw_version();
  if (latest) {
    answer["latestVersion"] = *latest;
    answer["registryError"] = nullptr;
    answer["updateAvailable"] = openclaw_update_available(current, *latest);
  } else {
    answer["latestVersion"] = nullptr;
    answer["registryError"] = latest.message();
    answer["updateAvailable"] = false;
  }
  return answer;
}

}  // namespace tolvane
