#include "gateway/openclaw_ensure_install.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.hpp"
#include "gateway/node_setup.hpp"
#include "gateway/openclaw_discovery.hpp"
#include "net/npm_registry.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "platform/resource_folders.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kTruncatedMarker = "\n... [输出已截断]";
constexpr std::chrono::milliseconds kIdlePause{20};
constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(3);

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (seconds >= 60 && seconds % 60 == 0) return fmt::format("{} 分钟", seconds / 60);
  return fmt::format("{} 秒", seconds);
}

// The child writes each stream into a file of a private folder (mode 0700) and the run reads the
// files as they grow: the child-process interface hands captured pipes back only whole, once the
// child has ended, and the wizard needs every line the moment it is written. The folder goes away
// with this object.
class OutputFiles {
 public:
  static Result<OutputFiles> create() {
    auto dir = platform::make_private_dir(platform::temp_dir(), "tolvane-ensure-install-");
    if (!dir) return dir.error();
    return OutputFiles(std::move(*dir));
  }
  OutputFiles(OutputFiles&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  OutputFiles& operator=(OutputFiles&&) = delete;
  ~OutputFiles() {
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path stdout_file() const { return dir_ / "stdout"; }
  fs::path stderr_file() const { return dir_ / "stderr"; }

 private:
  explicit OutputFiles(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
};

// One stream being read: its file and the line splitter it feeds.
struct StreamTail {
  std::FILE* file = nullptr;
  InstallLineSplitter lines;
  std::function<void(std::string)> on_line;

  StreamTail() = default;
  StreamTail(const StreamTail&) = delete;
  StreamTail& operator=(const StreamTail&) = delete;
  ~StreamTail() {
    if (file != nullptr) std::fclose(file);
  }

  // Reads what was written since the last call, up to 1 MiB so that a script that never stops
  // writing still meets its time limit; true when anything was read.
  bool drain() {
    char chunk[4096];
    bool any = false;
    for (int i = 0; i < 256; ++i) {
      const size_t n = std::fread(chunk, 1, sizeof chunk, file);
      if (n > 0) {
        any = true;
        lines.feed(std::string_view(chunk, n), on_line);
      }
      if (n < sizeof chunk) break;
    }
    // At the end of what is there so far; more may follow while the script runs.
    std::clearerr(file);
    return any;
  }
};

int exit_code_of(const platform::ExitStatus& status) {
  if (status.code) return *status.code;
  // As a shell reports a child that a signal ended.
  return 128 + status.signal.value_or(0);
}

}  // namespace

std::vector<fs::path> install_script_folders() {
  return platform::resource_folders("scripts");
}

Result<fs::path> find_install_script(const std::vector<fs::path>& folders) {
  std::string checked;
  for (const auto& folder : folders) {
    const fs::path script = folder / kInstallScriptName;
    if (is_file(script)) return script;
    if (!checked.empty()) checked += ", ";
    checked += script.string();
  }
  return make_error(fmt::format("未找到 {}（打包资源 scripts/ 下缺失）。已检查: {}",
                                kInstallScriptName, checked));
}

Result<fs::path> resolve_install_script() {
  const auto folders = install_script_folders();
  if (folders.empty()) return make_error("无法确定应用资源目录（找不到可执行文件的位置）");
  return find_install_script(folders);
}

std::vector<std::string> install_script_flags(bool skip_onboard, bool upgrade) {
  if (upgrade) return {"-Upgrade", "-SkipOnboard"};
  if (skip_onboard) return {"-SkipOnboard"};
  return {"-OnboardAuthChoice", "skip", "-SkipHealth"};
}

void InstallLineSplitter::feed(std::string_view bytes,
                               const std::function<void(std::string)>& on_line) {
  // Only the new bytes can hold a line feed that was not seen yet.
  size_t search_from = pending_.size();
  pending_.append(bytes);
  size_t start = 0;
  for (size_t lf; (lf = pending_.find('\n', search_from)) != std::string::npos;) {
    std::string line = utf8_lossy(std::string_view(pending_).substr(start, lf + 1 - start));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) on_line(std::move(line));
    start = lf + 1;
    search_from = start;
  }
  pending_.erase(0, start);
}

void InstallLineSplitter::finish(const std::function<void(std::string)>& on_line) {
  if (pending_.empty()) return;
  std::string rest = utf8_lossy(pending_);
  pending_.clear();
  on_line(std::move(rest));
}

std::string build_install_log(const std::vector<std::string>& entries) {
  std::string log = "--- streamed ---\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) log += '\n';
    log += entries[i];
  }
  if (log.size() > kInstallLogMaxBytes) {
    size_t cut = kInstallLogMaxBytes;
    // Step back to the first byte of the character that would be split.
    while (cut > 0 && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) --cut;
    log.resize(cut);
    log += kTruncatedMarker;
  }
  return log;
}

Result<json> run_ensure_install(AppHandle& app, const InstallRun& run) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(run.script, ec);
  // An absolute path, so the shell can never read it as one of its own options.
  const std::string script = (ec ? run.script : absolute).lexically_normal().string();
  if (!is_valid_utf8(script)) return make_error("脚本路径含非 UTF-8 字符");

  platform::SpawnOptions options;
  options.program = std::string(kInstallShell);
  options.args.push_back(script);
  for (auto& flag : install_script_flags(run.skip_onboard, run.upgrade)) {
    options.args.push_back(std::move(flag));
  }
  // Nothing in the script may wait for an answer from a terminal the user cannot see.
  options.stdin_mode = platform::StdinMode::Null;
  options.new_process_group = true;

  app.emit(kInstallPhaseEvent,
           json{{"key", "precheck_ok"}, {"detail", "/bin/sh 与安装脚本已就绪，正在启动…"}});

  auto files = OutputFiles::create();
  if (!files) return make_error("无法捕获 stdout");
  options.stdout_target = {platform::OutputMode::AppendFile, files->stdout_file()};
  options.stderr_target = {platform::OutputMode::AppendFile, files->stderr_file()};

  std::vector<std::string> entries;
  auto forward = [&](std::string_view stream) {
    return [&entries, &app, stream](std::string line) {
      entries.push_back(fmt::format("[{}] {}", stream, line));
      app.emit(kInstallLogEvent, json{{"stream", stream}, {"line", std::move(line)}});
    };
  };
  StreamTail out;
  StreamTail err;
  out.on_line = forward("stdout");
  err.on_line = forward("stderr");

  prepare_node_for_install(run.registry.empty() ? npm_registry_url() : run.registry,
                           NodeSetupOutput{.out = out.on_line, .err = err.on_line}, run.folders);
  // Taken after the step above, so a private Node.js it just brought is on it.
  options.env_overrides.emplace_back("PATH", augmented_path(run.folders));

  auto child = platform::ChildProcess::spawn(options);
  if (!child) return make_error("无法启动 /bin/sh：" + child.message());
  out.file = std::fopen(files->stdout_file().c_str(), "rb");
  err.file = std::fopen(files->stderr_file().c_str(), "rb");
  if (out.file == nullptr || err.file == nullptr) {
    child->terminate_group(kStopGrace);
    return make_error(out.file == nullptr ? "无法捕获 stdout" : "无法捕获 stderr");
  }

  const auto deadline = std::chrono::steady_clock::now() + run.time_limit;
  while (true) {
    // Asked before reading, so everything written before the exit is read below.
    const auto running = child->is_running();
    const bool got_stdout = out.drain();
    const bool got_stderr = err.drain();
    if (!running) return make_error("等待子进程结束失败：无法读取子进程的状态");
    if (!*running) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      child->terminate_group(kStopGrace);
      return make_error(
          fmt::format("安装脚本运行超过 {}仍未结束，已终止", limit_text(run.time_limit)));
    }
    if (!got_stdout && !got_stderr) std::this_thread::sleep_for(kIdlePause);
  }
  // The script has ended; what it wrote last may still wait in the files.
  while (out.drain()) {
  }
  while (err.drain()) {
  }
  out.lines.finish(out.on_line);
  err.lines.finish(err.on_line);

  const int code = exit_code_of(child->try_wait().value_or(platform::ExitStatus{}));
  return json{{"ok", code == 0},
              {"exitCode", code},
              {"log", build_install_log(entries)},
              {"error", code == 0 ? json(nullptr) : json(fmt::format("进程退出码 {}", code))}};
}

}  // namespace tolvane
