/*
 * Starts a child with posix_spawn. spawn checks the strings, builds the child's environment, looks
 * up a bare program name in that environment's PATH, then queues descriptor actions and signal
 * attributes that take effect inside the spawn call. Descriptors opened on the way belong to a
 * local holder that closes them on every return. On success the parent's pipe ends are released
 * from it into the returned ChildProcess, and the child's ends are closed in the parent as the
 * function leaves.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

extern char** environ;

// Starting a child: its argument vector, environment, standard streams and process group.

namespace tolvane::platform {
namespace {

std::string os_error_text(int err) {
  return std::generic_category().message(err);
}

// The environment the child gets: ours with the overrides applied in order.
std::vector<std::string> child_environment(const std::vector<EnvPair>& overrides) {
  // The map would sort by name, so `order` keeps the first-seen order. With A=1, B=2 inherited and
  // an override A=3, the result is A=3, B=2.
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string name(kv.substr(0, eq));
    // emplace keeps the first of duplicate inherited names, while an override below replaces the
    // value without moving or repeating the entry.
    if (vars.emplace(name, std::string(kv.substr(eq + 1))).second) order.push_back(name);
  }
  for (const auto& [name, value] : overrides) {
    if (vars.insert_or_assign(name, value).second) order.push_back(name);
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

// The view points into `env`, so the vector must outlive it unchanged. The '=' test stops PATH
// from matching a longer name that begins with it; a missing name and an empty value both give an
// empty view.
std::string_view env_lookup(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& kv : env) {
    if (kv.size() > name.size() && kv.compare(0, name.size(), name) == 0 &&
        kv[name.size()] == '=') {
      return std::string_view(kv).substr(name.size() + 1);
    }
  }
  return {};
}

// The system calls take C strings, so an embedded NUL would silently cut the text short.
bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Owns the descriptors made for one spawn until they are handed over.
struct Fds {
  // spawn adds at most six descriptors, two for each standard stream; add relies on that bound and
  // does not check it.
  int fd[8];
  int count = 0;
  int add(int f) {
    fd[count++] = f;
    return f;
  }
  ~Fds() {
    for (int i = 0; i < count; ++i) {
      if (fd[i] >= 0) ::close(fd[i]);
    }
  }
  void release(int f) {
    for (int i = 0; i < count; ++i) {
      if (fd[i] == f) fd[i] = -1;
    }
  }
};

class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&fa_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&fa_); }
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

bool is_executable_file(const std::filesystem::path& file) {
  // A directory can also pass the X_OK test, so the file type is checked as well. stat follows
  // links, so a link to an executable counts.
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  size_t start = 0;
  // At the last entry `end` is the full size, so `start` becomes size + 1 and the loop stops.
  // "/usr/bin:bin:/bin" tries /usr/bin, skips bin, then tries /bin.
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view entry = path_value.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would search the working folder.
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  if (options.program.empty()) return make_error(os_error_text(ENOENT));
  if (has_nul(options.program)) return make_error(os_error_text(EINVAL));
  for (const auto& a : options.args) {
    if (has_nul(a)) return make_error(os_error_text(EINVAL));
  }

  const std::vector<std::string> env = child_environment(options.env_overrides);
  std::string program = options.program;
  if (program.find('/') == std::string::npos) {
    // The PATH searched is the child's, so an override of PATH also decides which program is
    // started.
    auto found = find_in_path(program, env_lookup(env, "PATH"));
    if (!found) return make_error(os_error_text(ENOENT));
    program = found->string();
  }

  Fds fds;
  SpawnFileActions actions;
  auto* fa = actions.get();
  int parent_in = -1;
  int parent_out = -1;
  int parent_err = -1;

  if (options.stdin_mode == StdinMode::Pipe) {
    int p[2];
    // Close-on-exec is set as the pipe is made, so a spawn on another thread cannot inherit an
    // end. The dup2 copy on descriptor 0 does not carry the flag and stays open in the child.
    if (::pipe2(p, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
    fds.add(p[0]);
    parent_in = fds.add(p[1]);
    posix_spawn_file_actions_adddup2(fa, p[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }

  // Only queues work for the child; `parent_fd` changes for Capture alone and otherwise stays -1.
  auto route = [&](const OutputTarget& target, int child_fd, int& parent_fd) -> Status {
    switch (target.mode) {
      case OutputMode::Null:
        posix_spawn_file_actions_addopen(fa, child_fd, "/dev/null", O_WRONLY, 0);
        break;
      case OutputMode::Inherit:
        break;
      case OutputMode::AppendFile: {
        // Opened here rather than in the child, so a failure returns its own errno and a relative
        // path is resolved against our working folder. With O_APPEND, stdout and stderr can name
        // the same file without overwriting each other.
        const int f = ::open(target.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (f < 0) return make_error(os_error_text(errno));
        fds.add(f);
        posix_spawn_file_actions_adddup2(fa, f, child_fd);
        break;
      }
      case OutputMode::Capture: {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) return make_error(os_error_text(errno));
        parent_fd = fds.add(p[0]);
        fds.add(p[1]);
        posix_spawn_file_actions_adddup2(fa, p[1], child_fd);
        break;
      }
    }
    return {};
  };
  // Actions run in the order queued. The dup2 calls must precede the close of everything from 3
  // up, which would otherwise take away their sources.
  if (auto st = route(options.stdout_target, STDOUT_FILENO, parent_out); !st) return st.error();
  if (auto st = route(options.stderr_target, STDERR_FILENO, parent_err); !st) return st.error();
  // Nothing else of ours (databases, sockets, pipes of other children) reaches the child.
  posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (!options.working_dir.empty()) {
    // A relative program path containing a slash is resolved after this change of folder, so it is
    // relative to working_dir.
    posix_spawn_file_actions_addchdir_np(fa, options.working_dir.c_str());
  }

  SpawnAttr attr_holder;
  auto* attr = attr_holder.get();
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's own pid its group id. It is set before the program runs, so
    // signal_group can address -pid_ as soon as spawn returns.
    posix_spawnattr_setpgroup(attr, 0);
  }
  posix_spawnattr_setflags(attr, flags);
  // The signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the child.
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(attr, &empty);
  // Dispositions we set to "ignore" would otherwise survive exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(attr, &defaults);

  std::vector<std::string> argv_store;
  argv_store.reserve(options.args.size() + 1);
  // argv[0] is the name as the caller gave it, not the path found.
  argv_store.push_back(options.program);
  for (const auto& a : options.args) argv_store.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only once the strings are all stored, since a growing vector could move
  // them.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = env;
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error number is the return value; errno is not the place to look.
  const int rc = ::posix_spawn(&pid, program.c_str(), fa, attr, argv.data(), envp.data());
  if (rc != 0) return make_error(os_error_text(rc));

  ChildProcess child;
  child.pid_ = pid;
  child.new_group_ = options.new_process_group;
  child.stdin_fd_ = parent_in;
  child.stdout_fd_ = parent_out;
  child.stderr_fd_ = parent_err;
  // Releasing -1 for a stream without a pipe changes nothing. The child's ends stay in `fds` and
  // close on return; a write end kept here would stop a reader from ever seeing end of file.
  fds.release(parent_in);
  fds.release(parent_out);
  fds.release(parent_err);
  return child;
}

}  // namespace tolvane::platform

namespace tolvane::platform {

// Affects the whole process: writing to a pipe whose reader has gone then fails with EPIPE, which
// write_stdin returns as an error instead of the process dying.
void ignore_broken_pipe_signal() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane::platform
