#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

// A small child-process interface: argument vectors only (never a shell), the child in a
// process group of its own, every pipe close-on-exec and no other descriptor inherited.
namespace tolvane::platform {

using EnvPair = std::pair<std::string, std::string>;

// The error text of ChildProcess::collect when its time limit ran out.
inline constexpr std::string_view kTimedOutError = "timed out";

enum class StdinMode {
  Null,  // /dev/null
  Pipe,  // written through ChildProcess::write_stdin, closed with close_stdin
};

enum class OutputMode {
  Null,        // /dev/null
  Capture,     // a pipe, collected by ChildProcess::collect
  AppendFile,  // `file`, opened for appending and created (mode 0600) when missing
  Inherit,     // the parent's own stream
};

struct OutputTarget {
  OutputMode mode = OutputMode::Null;
  std::filesystem::path file;
};

struct SpawnOptions {
  // A path (holding a "/") is run as is; a bare name is looked up in the child's PATH
  // (after `env_overrides`), never in the current directory.
  std::string program;
  // argv[1..]; argv[0] is `program`.
  std::vector<std::string> args;
  // Applied in order on top of the current environment; a later pair replaces an earlier one.
  std::vector<EnvPair> env_overrides;
  // Empty: the parent's working folder.
  std::filesystem::path working_dir;
  StdinMode stdin_mode = StdinMode::Null;
  OutputTarget stdout_target;
  OutputTarget stderr_target;
  // The child leads a new process group, so it gets no terminal signals and the whole group
  // can be ended at once.
  bool new_process_group = true;
};

struct ExitStatus {
  // Set when the process exited normally.
  std::optional<int> code;
  // Set when a signal ended it.
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
};

struct CollectedOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// The handle of one started child. Move-only. Dropping it closes its pipes but neither waits
// for nor ends the process (a held gateway may outlive the application).
//
// An ended child is reaped only by terminate_group or when the handle is dropped or replaced:
// until then it stays a zombie, so its id, which is also its group's id, cannot be handed to
// another process and a group signal never reaches a stranger's group.
class ChildProcess {
 public:
  // Fails with the operating system's description of the error (for example "No such file
  // or directory"), nothing added.
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  int pid() const { return pid_; }

  // Whether the process has not ended yet; reaps it when it has. An error asking counts as
  // "unknown" (nullopt).
  std::optional<bool> is_running();

  // The exit status once the process has ended (reaped here or earlier), else nullopt.
  std::optional<ExitStatus> try_wait();

  // Waits for the process to end; nullopt when `limit` ran out first. No limit: waits as long
  // as it takes.
  std::optional<ExitStatus> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Reads both captured streams to their ends (at the same time, so neither can fill up) and
  // waits for the process. When `limit` runs out first the process group is killed and the
  // result is the error "timed out".
  Result<CollectedOutput> collect(std::optional<std::chrono::milliseconds> limit);

  Status write_stdin(std::string_view bytes);
  void close_stdin();

  // Hands a pipe end over to the caller (who closes it), for reading or writing it elsewhere;
  // -1 when there is none.
  int take_stdin_fd() { return std::exchange(stdin_fd_, -1); }
  int take_stdout_fd() { return std::exchange(stdout_fd_, -1); }
  int take_stderr_fd() { return std::exchange(stderr_fd_, -1); }

  // Sends `signal` to the child's whole process group (to the child alone without one), also to
  // members left after the child ended; nothing once the child has been reaped.
  void signal_group(int signal);

  // Ends the whole process group: SIGTERM, up to `grace` for the child to end, then SIGKILL to
  // whatever of the group is left, and waits for the child. Nothing of the group survives.
  void terminate_group(std::chrono::milliseconds grace);

 private:
  ChildProcess() = default;
  void close_fds();
  // Whether the child has ended (recording its status, leaving it unreaped); `block` waits.
  std::optional<bool> observe_exit(bool block);
  // Reaps an ended child; after this no signal goes out.
  void reap();

  int pid_ = -1;
  bool new_group_ = false;
  std::optional<ExitStatus> status_;
  bool reaped_ = false;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Searches `path_value` (entries separated by ":"; empty and relative entries skipped) for a
// regular file named `name` that the user may execute.
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value);

// A regular file (links followed) that the user may execute.
bool is_executable_file(const std::filesystem::path& file);

// Ignores SIGPIPE in the whole process, so writing to a child that has gone fails with EPIPE
// instead of ending the application. Children get the default back when they start.
void ignore_broken_pipe_signal();

}  // namespace tolvane::platform
