#pragma once

// A scripted stand-in for the `openclaw` tool (tests/support/fake_openclaw/openclaw.sh), a
// temporary HOME and XDG_DATA_HOME, and helpers to read back what the fake saw.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::testing {

namespace fake_openclaw_detail {

inline std::vector<std::string> split_nul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : bytes) {
    if (c == '\0') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return parts;
}

}  // namespace fake_openclaw_detail

// One scripted behaviour of the fake (see openclaw.sh for the meaning of each file).
class FakeOpenclawCase {
 public:
  explicit FakeOpenclawCase(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  FakeOpenclawCase& prints(const std::string& out) { return put("stdout", out); }
  FakeOpenclawCase& prints_err(const std::string& err) { return put("stderr", err); }
  // Written before any waiting, so a test sees it while the run goes on.
  FakeOpenclawCase& prints_first(const std::string& out) { return put("early_stdout", out); }
  // Lines written one by one at the start, each after its pause: {seconds, "stdout"|"stderr",
  // text}.
  FakeOpenclawCase& prints_lines(
      const std::vector<std::tuple<double, std::string, std::string>>& lines) {
    std::string text;
    for (const auto& [pause, stream, line] : lines) {
      text += std::to_string(pause) + "\t" + stream + "\t" + line + "\n";
    }
    return put("lines", text);
  }
  // Reads its standard input to the end first (FakeOpenclawCall::stdin_bytes).
  FakeOpenclawCase& records_stdin() { return put("record_stdin", "1"); }
  // Creates these files (and their folders) before it answers.
  FakeOpenclawCase& creates(const std::vector<std::filesystem::path>& files) {
    std::string text;
    for (const auto& f : files) text += f.string() + "\n";
    return put("creates", text);
  }
  FakeOpenclawCase& exits(int code) { return put("exit", std::to_string(code)); }
  FakeOpenclawCase& sleeps(double seconds) { return put("sleep", std::to_string(seconds)); }
  // Listens on 127.0.0.1:port (0: any free port) until killed.
  FakeOpenclawCase& listens(int port = 0) { return put("listen", std::to_string(port)); }
  FakeOpenclawCase& leaves_child() { return put("spawn_child", "1"); }
  FakeOpenclawCase& ignores_sigterm() { return put("ignore_term", "1"); }
  // Loads the JSON object `file` first and writes it back at the end, with "fakeTool": true
  // added, as the real tool rewrites openclaw.json.
  FakeOpenclawCase& rewrites(const std::filesystem::path& file) {
    return put("rewrites", file.string());
  }
  // Waits until `file` exists before answering.
  FakeOpenclawCase& waits_for(const std::filesystem::path& file) {
    return put("wait_for", file.string());
  }
  // The n-th run (from 0) of this case answers from the returned case instead.
  FakeOpenclawCase run(int n) const { return FakeOpenclawCase(dir_ / ("run" + std::to_string(n))); }

 private:
  FakeOpenclawCase& put(const char* name, const std::string& bytes) {
    write_file(dir_ / name, bytes);
    return *this;
  }
  std::filesystem::path dir_;
};

struct FakeOpenclawCall {
  std::vector<std::string> argv;  // without argv[0]
  std::map<std::string, std::string> env;
  std::string cwd;
  std::string stdin_target;  // what fd 0 was, e.g. "/dev/null"
  int pgid = 0;
  int pid = 0;
  std::optional<int> child_pid;  // the background child of leaves_child()
  std::string stdin_bytes;       // what records_stdin() read
};

// The fake tool under `root`: root/bin/openclaw and its scenario folder root/fake.
class FakeOpenclaw {
 public:
  explicit FakeOpenclaw(std::filesystem::path root) : root_(std::move(root)) {
    std::filesystem::create_directories(root_ / "bin");
    std::filesystem::create_directories(scenario_dir() / "default");
    install_script(executable());
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin_dir() const { return root_ / "bin"; }
  std::filesystem::path executable() const { return bin_dir() / "openclaw"; }
  std::filesystem::path scenario_dir() const { return root_ / "fake"; }

  // The behaviour of every run without a more specific case.
  FakeOpenclawCase on_any() { return FakeOpenclawCase(scenario_dir() / "default"); }
  // The behaviour of runs whose first one or two arguments (after a leading `--no-color`) are
  // these, e.g. {"gateway", "stop"} or {"skills", "list"}.
  FakeOpenclawCase on(const std::vector<std::string>& first_args) {
    std::string key;
    for (const auto& a : first_args) {
      if (!key.empty()) key += ' ';
      key += a;
    }
    for (char& c : key) {
      const bool keep = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
      if (!keep) c = '_';
    }
    return FakeOpenclawCase(scenario_dir() / "cases" / key);
  }

  // Writes a copy of the fake at `file` (mode 0755) that answers from this scenario.
  void install_script(const std::filesystem::path& file) const {
    std::string text = read_file(TOLVANE_SOURCE_DIR "/tests/support/fake_openclaw/openclaw.sh");
    const std::string marker = "@FAKE_OPENCLAW_DIR@";
    text.replace(text.find(marker), marker.size(), scenario_dir().string());
    write_file(file, text);
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }

  // An npm global layout under `prefix`: lib/node_modules/openclaw/openclaw.mjs (the fake) and
  // bin/openclaw linking to it, plus a `node` in `node_dir` that runs the script with /bin/sh.
  std::filesystem::path install_npm_layout(const std::filesystem::path& prefix,
                                           const std::filesystem::path& node_dir) const {
    const auto script = prefix / "lib" / "node_modules" / "openclaw" / "openclaw.mjs";
    install_script(script);
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_symlink("../lib/node_modules/openclaw/openclaw.mjs",
                                    prefix / "bin" / "openclaw");
    write_file(node_dir / "node", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    std::filesystem::permissions(node_dir / "node", std::filesystem::perms(0755));
    return prefix / "bin" / "openclaw";
  }

  // Every recorded run, in the order they started.
  std::vector<FakeOpenclawCall> calls() const {
    std::vector<FakeOpenclawCall> out;
    for (int n = 0;; ++n) {
      const auto dir = scenario_dir() / "calls" / std::to_string(n);
      if (!std::filesystem::exists(dir / "pid")) break;
      FakeOpenclawCall call;
      call.argv = fake_openclaw_detail::split_nul(read_file(dir / "argv"));
      for (const auto& kv : fake_openclaw_detail::split_nul(read_file(dir / "env"))) {
        const auto eq = kv.find('=');
        if (eq != std::string::npos) call.env[kv.substr(0, eq)] = kv.substr(eq + 1);
      }
      call.cwd = read_file(dir / "cwd");
      if (!call.cwd.empty() && call.cwd.back() == '\n') call.cwd.pop_back();
      call.stdin_target = read_file(dir / "stdin");
      if (!call.stdin_target.empty() && call.stdin_target.back() == '\n')
        call.stdin_target.pop_back();
      call.pgid = std::atoi(read_file(dir / "pgid").c_str());
      call.pid = std::atoi(read_file(dir / "pid").c_str());
      if (std::filesystem::exists(dir / "stdin_bytes"))
        call.stdin_bytes = read_file(dir / "stdin_bytes");
      if (std::filesystem::exists(dir / "child_pid")) {
        call.child_pid = std::atoi(read_file(dir / "child_pid").c_str());
      }
      out.push_back(std::move(call));
    }
    return out;
  }

  // The port a listening fake bound, once it has; nullopt after `limit`.
  std::optional<int> wait_for_gateway_port(std::chrono::milliseconds limit) const {
    const auto file = scenario_dir() / "gateway.port";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(file)) return std::atoi(read_file(file).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Whether the n-th run (from 0) has loaded the file it rewrites.
  bool has_loaded(int n) const {
    return std::filesystem::exists(scenario_dir() / "calls" / std::to_string(n) / "loaded");
  }

  // Forgets the listening port of an earlier gateway run.
  void clear_gateway_port() const { std::filesystem::remove(scenario_dir() / "gateway.port"); }

 private:
  std::filesystem::path root_;
};

// A temporary home and data folder (so the OpenClaw home and tolvane.db live in a scratch
// folder) and a PATH of the given folders only. HOME and PATH are set in the environment too:
// the child processes (the fake CLI, the gateway, the install script) read them there.
class FakeOpenclawHome {
 public:
  explicit FakeOpenclawHome(const std::string& path_value = "/usr/bin:/bin")
      : home_(temp_.path() / "home"),
        paths_([this](platform::AppPaths& paths) {
          paths.home = home_;
          paths.data_dir = temp_.path() / "data";
        }),
        home_var_("HOME", home_.string()),
        path_var_("PATH", path_value) {
    std::filesystem::create_directories(home_);
  }
  const std::filesystem::path& root() const { return temp_.path(); }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path openclaw_dir() const { return home_ / ".openclaw"; }

 private:
  TempFolder temp_;
  std::filesystem::path home_;
  ScopedAppPaths paths_;
  ScopedEnv home_var_;
  ScopedEnv path_var_;
};

// Processes whose process group is `pgid` and that have not ended (zombies do not count).
inline std::vector<int> live_processes_in_group(int pgid) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    int ppid = 0;
    int group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z' && state != 'X') pids.push_back(std::atoi(name.c_str()));
  }
  return pids;
}

// Whether something accepts TCP connections on 127.0.0.1:port right now.
inline bool loopback_port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Polls `done` until it holds or `limit` runs out; gives its last answer.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tolvane::testing
