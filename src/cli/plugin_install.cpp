/*
 * Installs a plugin through the tool and repeats the run while its output reads as a rate limit.
 * The package spec is checked before the install mutex is taken, so a bad one is answered without
 * waiting for another install. The mutex is then held to the end, pauses included, while the
 * gateway files are held only during each run. After the loop, the last run's output decides
 * between already installed and failed.
 */
#include "cli/plugin_install.hpp"

#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "cli/verb_runner.hpp"
#include "common/text.hpp"
#include "gateway/gateway_files_lock.hpp"
#include "gateway/install_lock.hpp"

namespace tolvane::cli {
namespace {

// Compared with the output as written, not lowered, so the case matters.
constexpr std::string_view kAlreadyInstalled = "plugin already exists";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The digits right after the first `needle` (blanks skipped), when they read as 1 to 300.
std::optional<uint64_t> retry_after_value(std::string_view lowered, std::string_view needle) {
  // In "retry-after: 30s" the blank is skipped, the digits stop at "s", and the result is 30.
  const size_t at = lowered.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  size_t pos = at + needle.size();
  while (pos < lowered.size()) {
    const auto cp = decode_utf8_at(lowered, pos);
    if (!cp || !is_unicode_white_space(cp->first)) break;
    pos += cp->second;
  }
  const size_t digits_end = lowered.find_first_not_of("0123456789", pos);
  const std::string_view digits = lowered.substr(
      pos, (digits_end == std::string_view::npos ? lowered.size() : digits_end) - pos);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // No digits, or a number too large for 64 bits, gives no value.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  // A value out of range is dropped, not clamped: 0 or 301 leaves the choice to the caller's next
  // needle or its formula.
  if (value < 1 || value > kRetryAfterMaxSeconds) return std::nullopt;
  return value;
}

}  // namespace

// A bare "429" is not enough, as those digits can turn up in unrelated output; it needs "rate
// limit" beside it, or the form "(429)" along with "clawhub".
bool looks_rate_limited(std::string_view output) {
  const std::string text = ascii_lower(output);
  return contains(text, "rate limit exceeded") || contains(text, "too many requests") ||
         (contains(text, "429") && contains(text, "rate limit")) ||
         (contains(text, "(429)") && contains(text, "clawhub"));
}

std::chrono::seconds retry_wait(std::string_view output, int run_index) {
  const std::string lowered = ascii_lower(output);
  for (std::string_view needle : {"retry-after:", "retry-after "}) {
    if (auto value = retry_after_value(lowered, needle)) {
      return std::chrono::seconds(static_cast<int64_t>(*value));
    }
  }
  // Without a usable value the waits are 12, 26 and 40 seconds for runs 0, 1 and 2, 78 in all.
  return std::chrono::seconds(12 + 14 * run_index);
}

nlohmann::json install_plugin(std::string_view package_spec, const RegistryAuth& auth,
                              platform::Clock& clock) {
  const std::string spec(trim_unicode(package_spec));
  if (spec.empty()) return failure("package_spec 为空");
  if (auto refused = refuse_option(spec)) return *refused;

  // Taken before the gateway files hold; keep that order, since the hold is taken and dropped
  // again for each run inside the loop.
  std::lock_guard lock(install_mutex());
  auto exe = find_openclaw();
  if (!exe) return failure(exe.message());
  const std::vector<EnvPair> env = clawhub_child_env(auth);
  std::optional<std::string> secret;
  // Trimmed just as the child gets it, so that the text to hide matches what the tool could print.
  if (auth.token) secret = std::string(trim_unicode(*auth.token));
  const std::vector<std::string> args = {"plugins", "install", spec};

  VerbOutput out;
  std::string combined;
  for (int n = 0; n < kPluginInstallRuns; ++n) {
    // Per run, not across the pauses between them: the app's writes wait only for the tool.
    auto hold = hold_gateway_files_for_tool(tool_run_name("plugins install"));
    auto run = run_openclaw_hidden(*exe, args, env);
    hold.release();
    if (!run) {
      return failure(fmt::format("执行 openclaw plugins install 失败：{}",
                                 hide_secret(run.message(), secret)));
    }
    out = decode_output(*run, secret);
    if (out.exit_code == 0) return {{"ok", true}, {"stdout", out.stdout}, {"stderr", out.stderr}};
    combined = out.stdout + "\n" + out.stderr;
    // Four runs have at most three pauses: after the last one (n = 3) no wait follows. A failure
    // of another kind leaves the loop at once.
    if (n + 1 < kPluginInstallRuns && looks_rate_limited(combined)) {
      clock.sleep(retry_wait(combined, n));
      continue;
    }
    break;
  }

  // The tool exits with an error when the plugin is there already, but the wanted state is
  // reached, so this counts as success.
  if (contains(combined, kAlreadyInstalled)) {
    return {
        {"ok", true}, {"alreadyInstalled", true}, {"stdout", out.stdout}, {"stderr", out.stderr}};
  }
  std::string detail = failure_text(out);
  if (detail.empty()) detail = fmt::format("退出码 {}", out.exit_code);
  std::string error = fmt::format("openclaw plugins install 失败：{}", detail);
  // Reached with a rate limit only once all runs are used up, as an earlier one would have been
  // repeated.
  if (looks_rate_limited(combined)) error += kRateLimitHint;
  return {{"ok", false}, {"error", error}, {"stdout", out.stdout}, {"stderr", out.stderr}};
}

}  // namespace tolvane::cli
