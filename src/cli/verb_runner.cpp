/*
 * Runs the "openclaw" tool for one verb and folds every outcome into a JSON answer: no tool, no
 * start, a non-zero exit, output without usable JSON, or success. run_verb drives the rest in a
 * fixed order: find the tool, hold the gateway files if the verb rewrites the configuration, run,
 * release, decode, answer by style. Secrets are hidden while decoding, so the answers built
 * afterwards need no masking of their own.
 */
#include "cli/verb_runner.hpp"

#include <fmt/format.h>

#include "cli/cli_json.hpp"
#include "common/text.hpp"
#include "gateway/gateway_files_lock.hpp"
#include "gateway/openclaw_discovery.hpp"

namespace tolvane::cli {

nlohmann::json failure(std::string_view error) {
  return {{"ok", false}, {"error", error}};
}

Result<std::string> find_openclaw() {
  auto found = resolve_openclaw_from_settings();
  if (!found) return found.error();
  if (!*found) return make_error(std::string(kOpenclawNotFound));
  return **found;
}

std::string hide_secret(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  // The search resumes after the three asterisks just written, so a secret that contains "*" can't
  // match its own mask and loop for ever: with the secret "*", "a*b" becomes "a***b" and the
  // search goes on at "b".
  for (size_t pos = text.find(*secret); pos != std::string::npos;
       pos = text.find(*secret, pos + 3)) {
    text.replace(pos, secret->size(), "***");
  }
  return text;
}

VerbOutput decode_output(const ProcessOutput& run, const std::optional<std::string>& secret) {
  // trim_unicode returns a view into the temporary made by utf8_lossy, so it is copied into a
  // string within the same expression.
  return VerbOutput{
      run.exit_code,
      hide_secret(std::string(trim_unicode(utf8_lossy(run.stdout))), secret),
      hide_secret(std::string(trim_unicode(utf8_lossy(run.stderr))), secret),
  };
}

std::string failure_text(const VerbOutput& out) {
  if (out.stderr.empty()) return out.stdout;
  if (out.stdout.empty()) return out.stderr;
  return out.stderr + "\n" + out.stdout;
}

std::optional<nlohmann::json> refuse_option(std::string_view value) {
  if (auto refused = refuse_option_like(value); !refused) return failure(refused.message());
  return std::nullopt;
}

std::string tool_run_name(std::string_view words) {
  return fmt::format("openclaw {}", words);
}

nlohmann::json run_verb(const Verb& verb) {
  auto exe = find_openclaw();
  if (!exe) return failure(exe.message());
  GatewayFilesLock hold;
  if (verb.config == ConfigUse::Rewrites)
    hold = hold_gateway_files_for_tool(tool_run_name(verb.words));
  auto run = run_openclaw_hidden(*exe, verb.args, verb.env, verb.time_limit);
  hold.release();
  // There is no output to decode here, and the runner's message could quote the secret, so it is
  // masked separately.
  if (!run) {
    return failure(fmt::format("执行 openclaw {} 失败：{}", verb.words,
                               hide_secret(run.message(), verb.secret)));
  }
  const VerbOutput out = decode_output(*run, verb.secret);
  if (out.exit_code != 0) {
    const std::string detail = failure_text(out);
    const std::string error =
        detail.empty() ? fmt::format("openclaw {} 失败（退出码 {}）", verb.words, out.exit_code)
                       : fmt::format("openclaw {} 失败：{}", verb.words, detail);
    if (verb.style == VerbStyle::Json) return failure(error);
    return {{"ok", false}, {"error", error}, {"stdout", out.stdout}, {"stderr", out.stderr}};
  }
  if (verb.style == VerbStyle::Plain) {
    return {{"ok", true}, {"stdout", out.stdout}, {"stderr", out.stderr}};
  }
  auto value = extract_cli_json(verb.words, out.stdout, out.stderr);
  if (!value) return failure(value.message());
  return *value;
}

}  // namespace tolvane::cli
