/*
 * Runs the gateway as a child process and keeps at most one such child in a mutex-guarded slot. A
 * start plans the command, points its output at the log files and spawns it; the caller then
 * stores the child in the slot. A stop takes the child out and ends its process group, and the
 * stop command also runs `openclaw gateway stop`, which can reach a gateway the slot does not
 * hold. Ending a child may last the whole grace period, so it is done after the slot's mutex is
 * released.
 */
#include "gateway/gateway_process.hpp"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

#include "common/text.hpp"
#include "core/kv_store.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "gateway/openclaw_home.hpp"
#include "gateway/openclaw_launch.hpp"
#include "gateway/openclaw_runner.hpp"
#include "platform/log_file.hpp"
#include "platform/private_dir.hpp"

namespace tolvane {

ManagedChildSlot MANAGED_CHILD;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoExecutableError =
    "未找到 openclaw。请先安装或在「本机设置 → 连助手」填写 openclaw.cmd 完整路径。";

// Markers in the output of `openclaw gateway stop` that mean there was nothing to stop.
constexpr std::array<std::string_view, 6> kNothingToStop = {
    "not running",          "already stopped", "not installed",
    "no installed gateway", "no service",      "service is not installed"};

void end_child(platform::ChildProcess& child) {
  child.terminate_group(kGatewayStopGrace);
}

// The gateway's output names models and paths: the files are the user's alone, also when an
// older run left them open to others.
bool can_append(const fs::path& file) {
  // Appending nothing tests whether the file can be written without changing its content.
  if (!platform::append_private_file(file, {})) return false;
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
  return !ec;
}

// The two log files, or /dev/null for both when they cannot be prepared.
std::pair<platform::OutputTarget, platform::OutputTarget> gateway_log_targets() {
  auto home = openclaw_home_dir();
  if (home) {
    const fs::path logs = *home / "logs";
    const bool made =
        platform::make_private_folders(logs, platform::ExistingFolder::CloseToOthers).ok();
    const fs::path out = logs / kGatewayLogFileName;
    const fs::path err = logs / kGatewayErrLogFileName;
    // Both files must be usable or neither is used; a log problem costs the output but does not
    // prevent the start.
    if (made && can_append(out) && can_append(err)) {
      return {{platform::OutputMode::AppendFile, out}, {platform::OutputMode::AppendFile, err}};
    }
  }
  return {{platform::OutputMode::Null, {}}, {platform::OutputMode::Null, {}}};
}

nlohmann::json ok_answer() {
  return {{"ok", true}};
}

nlohmann::json error_answer(std::string error) {
  return {{"ok", false}, {"error", std::move(error)}};
}

}  // namespace

Result<platform::ChildProcess> spawn_openclaw_gateway(std::string_view executable) {
  const OpenclawLaunch launch = plan_openclaw_launch(trim_unicode(executable), {"gateway"});
  platform::SpawnOptions options;
  options.program = launch.program;
  options.args = launch.args;
  options.working_dir = launch.working_dir;
  options.env_overrides.emplace_back("PATH", augmented_path());
  options.stdin_mode = platform::StdinMode::Null;
  std::tie(options.stdout_target, options.stderr_target) = gateway_log_targets();
  // end_child signals a whole group, so the gateway needs one that this application is not part
  // of.
  options.new_process_group = true;
  return platform::ChildProcess::spawn(options);
}

void ManagedChildSlot::store(platform::ChildProcess child) {
  // Declared outside the locked block so that the old child outlives it and is ended without
  // blocking other users of the slot.
  std::optional<platform::ChildProcess> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::exchange(child_, std::move(child));
  }
  if (previous) end_child(*previous);
}

bool ManagedChildSlot::stop() {
  std::optional<platform::ChildProcess> held;
  {
    std::lock_guard lock(mu_);
    // The exchange leaves the slot truly empty, where a plain move would leave the optional
    // engaged with a moved-from child. Of two simultaneous stops, one gets the child and the other
    // returns false.
    held = std::exchange(child_, std::nullopt);
  }
  if (!held) return false;
  end_child(*held);
  return true;
}

ManagedChildSlot::Examined ManagedChildSlot::examine() {
  std::lock_guard lock(mu_);
  if (!child_) return {State::Empty, std::nullopt};
  const auto running = child_->is_running();
  // A failed query is reported as Unknown, so callers do not mistake a child that may still run
  // for an ended one.
  if (!running) return {State::Unknown, std::nullopt};
  if (*running) return {State::Running, std::nullopt};
  return {State::Ended, child_->try_wait()};
}

bool stop_managed_child() {
  return MANAGED_CHILD.stop();
}

std::string read_gateway_err_log_tail(std::size_t max_bytes) {
  auto home = openclaw_home_dir();
  if (!home) return {};
  std::ifstream in(*home / "logs" / kGatewayErrLogFileName, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  if (length <= 0) return {};
  // For a 10000-byte log and a limit of 8192, reading starts at byte 1808; a 500-byte log is read
  // from 0.
  const std::streamoff start = length > static_cast<std::streamoff>(max_bytes)
                                   ? length - static_cast<std::streamoff>(max_bytes)
                                   : 0;
  in.seekg(start);
  if (!in) return {};
  std::string bytes(static_cast<size_t>(length - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only the bytes really read, in case the file became shorter after its length was taken.
  bytes.resize(static_cast<size_t>(in.gcount()));
  // The cut may fall inside a multi-byte character, which the lossy decoding tolerates. The copy
  // is made in the same expression because the trimmed view points into the temporary decoded
  // text.
  return std::string(trim_unicode(utf8_lossy(bytes)));
}

nlohmann::json restart_gateway() {
  // The old child ends before the new one is looked up or spawned, so after an error below the
  // slot holds no gateway from before.
  stop_managed_child();
  auto found = resolve_openclaw_from_settings();
  if (!found) return error_answer(found.message());
  if (!*found) return error_answer(std::string(kNoExecutableError));
  auto child = spawn_openclaw_gateway(**found);
  if (!child) return error_answer("重启 Gateway 失败（spawn）：" + child.message());
  MANAGED_CHILD.store(std::move(*child));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Means that the process was spawned; whether the port listens is not checked here.
  return ok_answer();
}

nlohmann::json stop_gateway() {
  // Once a held child has been ended, the answer is ok whatever happens below; without one, it
  // depends on the command.
  const bool had_child = stop_managed_child();
  auto found = resolve_openclaw_from_settings();
  if (!found)
    return had_child ? nlohmann::json{{"ok", true}, {"error", nullptr}}
                     : error_answer(found.message());
  if (!*found) {
    return had_child ? nlohmann::json{{"ok", true}, {"error", nullptr}}
                     : error_answer(std::string(kNoExecutableError));
  }
  auto run = run_openclaw_hidden(**found, {"gateway", "stop"}, {}, kGatewayStopRunTimeLimit);
  if (!run)
    return had_child ? ok_answer()
                     : error_answer("执行 openclaw gateway stop 失败：" + run.message());
  if (run->exit_code == 0 || had_child) return ok_answer();

  std::string detail;
  // Error output comes first, then standard output, joined by a line feed; a blank stream adds
  // nothing.
  for (const std::string* stream : {&run->stderr, &run->stdout}) {
    const std::string text(trim_unicode(utf8_lossy(*stream)));
    if (text.empty()) continue;
    if (!detail.empty()) detail += '\n';
    detail += text;
  }
  // The markers are lower case, so "Service Not Installed" matches too and counts as success
  // despite the non-zero exit code. The error text below keeps the original case.
  const std::string lower = ascii_lower(detail);
  for (std::string_view marker : kNothingToStop) {
    if (lower.find(marker) != std::string::npos) return ok_answer();
  }
  // A silent failure with exit code 3 is reported as "退出码 3".
  if (detail.empty()) detail = fmt::format("退出码 {}", run->exit_code);
  return error_answer("停止 Gateway 失败：" + detail);
}

void stop_gateway_on_quit() {
  auto record = read_gateway_local_merged();
  // When the record cannot be read, the gateway is left running, just as when the flag is absent
  // or not a boolean.
  if (!record || !record->is_object()) return;
  const auto it = record->find("stopManagedGatewayOnQuit");
  if (it != record->end() && it->is_boolean() && it->get<bool>()) stop_managed_child();
}

}  // namespace tolvane
