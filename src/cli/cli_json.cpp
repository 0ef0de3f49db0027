/*
 * Finds a JSON value in tool output that may have other text around it, and builds the environment
 * pairs that hand registry credentials to a child. extract_cli_json passes trimmed candidates to
 * json_in, which parses through read_json. All attempts share one too_deep flag, so a refusal for
 * depth is remembered until the final error is chosen, yet a later attempt that parses still wins
 * over it.
 */
#include "cli/cli_json.hpp"

#include <fmt/format.h>

#include "common/json_depth.hpp"
#include "common/text.hpp"

namespace tolvane::cli {
namespace {

// Bounds the work on text with many closers, as each try may parse a long slice again.
constexpr size_t kMaxCloserTries = 64;
constexpr size_t kPreviewCodePoints = 400;

// Notes a value too deep to take, so that the answer can say so rather than "not JSON".
std::optional<nlohmann::json> read_json(std::string_view text, bool& too_deep) {
  // The depth is measured on the raw text first, so a value nested too deeply never reaches the
  // parser.
  if (json_nesting_depth(text) > kMaxJsonDepth) {
    too_deep = true;
    return std::nullopt;
  }
  auto value = parse_json_checked(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// With `log {"a":1} end}` the whole text fails, then the slice up to the last brace fails, and the
// next closer back gives `{"a":1}`. The first opener alone decides which kind of closer is
// searched for.
std::optional<nlohmann::json> json_in(std::string_view candidate, bool& too_deep) {
  if (auto whole = read_json(candidate, too_deep)) return whole;
  const size_t open = candidate.find_first_of("{[");
  if (open == std::string_view::npos) return std::nullopt;
  const char closer = candidate[open] == '{' ? '}' : ']';
  // Closers from the last one back; those before the opener still use up a try.
  size_t tries = 0;
  // Position 0 has to end the loop: pos - 1 would wrap round to npos and start the search from the
  // end again.
  for (size_t pos = candidate.rfind(closer);
       pos != std::string_view::npos && tries < kMaxCloserTries;
       pos = pos == 0 ? std::string_view::npos : candidate.rfind(closer, pos - 1)) {
    ++tries;
    if (pos < open) continue;
    if (auto slice = read_json(candidate.substr(open, pos - open + 1), too_deep)) return slice;
  }
  return std::nullopt;
}

std::string join_nonempty(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  return fmt::format("{}\n{}", first, second);
}

// Cuts between code points, so a character is never split; a byte that does not decode counts as
// one. A text of exactly 400 code points comes back whole, and one of 401 gets its first 400 and
// an ellipsis.
std::string preview(std::string_view text) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size(); ++count) {
    if (count == kPreviewCodePoints) return std::string(text.substr(0, pos)) + "\u2026";
    const auto cp = decode_utf8_at(text, pos);
    pos += cp ? cp->second : 1;
  }
  return std::string(text);
}

}  // namespace

Result<nlohmann::json> extract_cli_json(std::string_view label, std::string_view stdout_text,
                                        std::string_view stderr_text) {
  const std::string_view out = trim_unicode(stdout_text);
  const std::string_view err = trim_unicode(stderr_text);
  // Needs a name of its own because the third candidate is a view into it and must stay valid
  // during the loop.
  const std::string both = fmt::format("{}\n{}", out, err);
  bool too_deep = false;
  for (std::string_view candidate : {out, err, trim_unicode(both)}) {
    if (candidate.empty()) continue;
    if (auto value = json_in(candidate, too_deep)) return std::move(*value);
  }
  if (too_deep) {
    return make_error(
        fmt::format("{} 输出的 JSON 嵌套超过 {} 层，已拒绝读取", label, kMaxJsonDepth));
  }
  // Here stderr goes first, the reverse of the search order, so the shortened preview starts with
  // the tool's error text.
  const std::string diagnostic(trim_unicode(join_nonempty(err, out)));
  if (diagnostic.empty()) return make_error(fmt::format("{} 未返回 JSON 输出", label));
  return make_error(fmt::format("{} JSON 解析失败：{}", label, preview(diagnostic)));
}

std::vector<EnvPair> clawhub_child_env(const RegistryAuth& auth) {
  std::vector<EnvPair> pairs;
  if (auth.token) {
    // Trimmed before the check, so a token made of blanks counts as no token.
    const std::string token(trim_unicode(*auth.token));
    if (!token.empty()) {
      pairs.emplace_back("OPENCLAW_CLAWHUB_TOKEN", token);
      pairs.emplace_back("CLAWHUB_TOKEN", token);
    }
  }
  if (auth.registry) {
    std::string url(trim_unicode(*auth.registry));
    if (!url.empty()) {
      while (!url.empty() && url.back() == '/') url.pop_back();
      pairs.emplace_back("OPENCLAW_CLAWHUB_URL", url);
      pairs.emplace_back("CLAWHUB_URL", url);
    }
  }
  return pairs;
}

}  // namespace tolvane::cli
