/*
 * Decides how the openclaw tool is started and runs it once to its end. run_openclaw_hidden checks
 * the arguments, lets plan_openclaw_launch choose program, arguments and working folder, spawns
 * the child and waits for it within the time limit. The same BinFolders value serves the search
 * for Node.js and the child's PATH. refuse_option_like stands apart: run_openclaw_hidden does not
 * call it, so a caller passing outside values has to call it first.
 */
#include "gateway/openclaw_runner.hpp"

#include <fmt/format.h>

#include <chrono>

#include "common/text.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_launch.hpp"

namespace tolvane {

OpenclawLaunch plan_openclaw_launch(std::string_view executable, std::vector<std::string> args,
                                    const BinFolders& folders) {
  // Both lookups must succeed. A shim whose script is there but for which no node is found still
  // falls through to running the executable itself, with the arguments unchanged.
  if (auto script = openclaw_mjs_beside_shim(executable)) {
    if (auto node = find_node_exe(folders)) {
      OpenclawLaunch launch{*node, {}, std::filesystem::path(*script).parent_path()};
      // One slot more for the script, which goes first: {"--version"} becomes {script,
      // "--version"}.
      launch.args.reserve(args.size() + 1);
      launch.args.push_back(*script);
      for (auto& a : args) launch.args.push_back(std::move(a));
      return launch;
    }
  }
  return OpenclawLaunch{std::string(executable), std::move(args), {}};
}

Status refuse_option_like(std::string_view value) {
  const std::string_view trimmed = trim_unicode(value);
  if (!trimmed.empty() && trimmed.front() == '-') {
    return make_error("参数不能以“-”开头，以免被当作 openclaw 的选项");
  }
  return {};
}

Result<ProcessOutput> run_openclaw_hidden(std::string_view executable,
                                          const std::vector<std::string>& args,
                                          const std::vector<EnvPair>& env,
                                          std::chrono::milliseconds time_limit,
                                          const BinFolders& folders) {
  for (const auto& a : args) {
    // An argument vector cannot carry NUL; cutting the text short would change what runs.
    if (a.find('\0') != std::string::npos)
      return make_error("参数含有 NUL 字符，无法传给 openclaw");
  }
  const OpenclawLaunch launch = plan_openclaw_launch(trim_unicode(executable), args, folders);

  platform::SpawnOptions options;
  options.program = launch.program;
  options.args = launch.args;
  options.working_dir = launch.working_dir;
  options.env_overrides.emplace_back("PATH", augmented_path(folders));
  for (const auto& pair : env) options.env_overrides.push_back(pair);
  options.stdin_mode = platform::StdinMode::Null;
  options.stdout_target.mode = platform::OutputMode::Capture;
  options.stderr_target.mode = platform::OutputMode::Capture;
  options.new_process_group = true;

  auto child = platform::ChildProcess::spawn(options);
  if (!child) return child.error();
  auto collected = child->collect(time_limit);
  if (!collected) {
    // Only the time-out gets a text of its own, and it is told apart by its message. The cast
    // drops fractions, so a limit of 1500 ms is reported as 1.
    if (collected.message() != platform::kTimedOutError) return collected.error();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    return make_error(fmt::format("openclaw 运行超过 {} 秒仍未结束，已终止", seconds));
  }
  ProcessOutput out;
  out.exit_code = collected->status.code.value_or(-1);
  out.stdout = std::move(collected->stdout_bytes);
  out.stderr = std::move(collected->stderr_bytes);
  return out;
}

}  // namespace tolvane
