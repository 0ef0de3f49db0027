/*
 * Runs the tool's doctor and onboarding to their end and turns exit code and output into one
 * answer. Both find the executable first, then hold the gateway files while the tool may rewrite
 * them, and let go before the output is handled. A non-zero exit is still an answer with `ok`
 * false; a tool that does not start fails the call. Onboarding also emits events, one before the
 * run and the output lines after it.
 */
#include "cli/diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "gateway/gateway_files_lock.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_runner.hpp"

namespace tolvane::cli {
namespace {

// Must be in lower case, since the caller's choice is lowered before it is compared.
constexpr std::array<std::string_view, 3> kAuthChoices = {"google", "openai-codex",
                                                          "minimax-portal"};

// Carries the same fields as a finished run plus `error`, so a caller can read both alike; -1
// stands in for the exit code of a tool that was not run.
nlohmann::json onboard_refusal(std::string_view error) {
  return {{"ok", false}, {"exitCode", -1}, {"log", ""}, {"error", error}};
}

// Every line that is not blank, untrimmed, without its line end (and a CR before it).
void emit_lines(AppHandle& app, std::string_view stream, std::string_view text) {
  // For "a\r\n\nb" this emits "a" and "b": the CR goes with its line end, the empty line is
  // skipped, and the rest after the last LF counts as a line. Text that ends in LF yields no extra
  // line.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, (last ? text.size() : end) - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_unicode(line).empty()) {
      app.emit(kOnboardLogEvent, {{"stream", stream}, {"line", line}});
    }
    if (last) break;
    start = end + 1;
  }
}

}  // namespace

Result<nlohmann::json> run_doctor(bool repair, const std::optional<std::string>& executable) {
  std::optional<std::string_view> configured;
  // A view into `executable`, which outlives its use here. A blank path leaves `configured` empty,
  // as if none had been given.
  if (executable && !trim_unicode(*executable).empty()) configured = trim_unicode(*executable);
  const auto exe = resolve_openclaw_executable(configured);
  if (!exe) return make_error("找不到 openclaw 可执行文件，请先完成安装向导。");
  std::vector<std::string> args = {"doctor", "--non-interactive"};
  if (repair) args.emplace_back("--repair");
  // Only a repair rewrites openclaw.json.
  GatewayFilesLock hold;
  if (repair) hold = hold_gateway_files_for_tool("openclaw doctor --repair");
  auto run = run_openclaw_hidden(*exe, args);
  // Released before the result is looked at, so a failed start does not keep the files held
  // either.
  hold.release();
  if (!run) return make_error(fmt::format("启动 openclaw doctor 失败：{}", run.message()));
  return nlohmann::json{{"ok", run->exit_code == 0},
                        {"exitCode", run->exit_code},
                        {"stdout", utf8_lossy(run->stdout)},
                        {"stderr", utf8_lossy(run->stderr)}};
}

Result<nlohmann::json> run_onboard(AppHandle& app, std::string_view auth_choice) {
  const std::string choice = ascii_lower(trim_unicode(auth_choice));
  if (std::find(kAuthChoices.begin(), kAuthChoices.end(), choice) == kAuthChoices.end()) {
    return onboard_refusal(fmt::format("Unsupported auth-choice: {}", choice));
  }
  auto exe = resolve_openclaw_from_settings();
  // Two separate cases: the lookup itself failed, or it worked and found no tool.
  if (!exe) return onboard_refusal(exe.message());
  if (!*exe) {
    return onboard_refusal(
        "openclaw executable not found; please complete the install wizard first.");
  }
  // Sent before the run because that call returns only when the tool has ended; until then no
  // other line is emitted.
  app.emit(kOnboardLogEvent,
           {{"stream", "info"},
            {"line", fmt::format("Starting OAuth: openclaw onboard --auth-choice {}", choice)}});
  auto hold = hold_gateway_files_for_tool("openclaw onboard");
  auto run = run_openclaw_hidden(**exe, {"onboard", "--auth-choice", choice});
  hold.release();
  if (!run) return make_error(fmt::format("Failed to spawn openclaw: {}", run.message()));
  const std::string out = utf8_lossy(run->stdout);
  const std::string err = utf8_lossy(run->stderr);
  // The two streams were collected separately, so all stdout lines come before the stderr lines,
  // whatever order the tool wrote them in.
  emit_lines(app, "stdout", out);
  emit_lines(app, "stderr", err);
  std::string log(trim_unicode(out));
  if (const auto err_trimmed = trim_unicode(err); !err_trimmed.empty()) {
    log += "\n";
    log += err_trimmed;
  }
  return nlohmann::json{{"ok", run->exit_code == 0}, {"exitCode", run->exit_code}, {"log", log}};
}

}  // namespace tolvane::cli
