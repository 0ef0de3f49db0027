/*
 * Appends time-stamped lines to one log file and tries to leave a line there for a crash too.
 * init_launch_log prepares the folder, writes the header lines and then installs the hooks;
 * uncaught exceptions and panic_with later meet in report_panic, which goes through the same
 * append. A mutex keeps writes from different threads apart, and logging failures are swallowed so
 * they cannot stop the program.
 */
#include "core/launch_log.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/app_paths.hpp"
#include "platform/crash_signals.hpp"
#include "platform/log_file.hpp"
#include "platform/paths.hpp"

namespace tolvane {
namespace {

constexpr std::string_view kLogFileName = "tolvane-launch.log";

std::mutex LAUNCH_LOG_LOCK;
std::terminate_handler g_previous_terminate = nullptr;

std::string format_line(std::string_view message) {
  auto now = std::chrono::system_clock::now();
  // Drops the whole seconds: 5,042 ms leaves 42, printed as 042.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  return fmt::format("[{:%Y-%m-%d %H:%M:%S}.{:03}] {}\n", fmt::localtime(seconds), ms.count(),
                     message);
}

void report_panic(const std::string& description) {
  // Set before the process aborts, so the mark is in place when SIGABRT is raised.
  platform::mark_crash_logged();
  append_launch_log("PANIC: " + description);
}

std::string current_exception_text() {
  std::exception_ptr error = std::current_exception();
  // Terminate can run with no exception in flight, for example when a joinable std::thread is
  // destroyed.
  if (!error) return "std::terminate called without an active exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "uncaught exception of unknown type";
  }
}

// Where an exception was thrown is not known once it reaches std::terminate; the location part
// stays in the usual form so the lines read alike.
[[noreturn]] void launch_log_panic_hook() {
  try {
    report_panic("panicked at <unknown>:0:0:\n" + current_exception_text());
  } catch (...) {
  }
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void install_panic_hook(const std::filesystem::path& log_path) {
  std::terminate_handler previous = std::set_terminate(&launch_log_panic_hook);
  // On a second install the previous handler is this hook itself; saving it would make the hook
  // call itself without end.
  if (previous != &launch_log_panic_hook) g_previous_terminate = previous;
  platform::install_crash_signal_log(log_path);
}

}  // namespace

std::filesystem::path launch_log_path() {
  auto paths = platform::app_paths();
  if (paths->runtime_dir) return *paths->runtime_dir / kLogFileName;
  if (paths->cache_dir) return *paths->cache_dir / "tolvane" / kLogFileName;
  return platform::temp_dir() / kLogFileName;
}

// The cache folder is shared with other programs; ours inside it is closed to other users.
void prepare_log_folder() {
  auto paths = platform::app_paths();
  // Follows the order of launch_log_path: with a runtime folder the cache folder is not used.
  if (paths->runtime_dir || !paths->cache_dir) return;
  const std::filesystem::path folder = *paths->cache_dir / "tolvane";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Setting permissions follows links, so a link is left alone rather than changing the mode of
  // its target.
  if (!ec && !std::filesystem::is_symlink(folder, ec)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
}

void append_launch_log(std::string_view message) {
  try {
    std::string line = format_line(message);
    std::lock_guard lock(LAUNCH_LOG_LOCK);
    // A lost line is the only consequence of a failure here.
    (void)platform::append_private_file(launch_log_path(), line);
  } catch (...) {
  }
}

void init_launch_log() {
  // Declared outside the try so the hooks are installed even when the header fails; the path is
  // still empty if the failure came before it was known.
  std::filesystem::path path;
  try {
    prepare_log_folder();
    path = launch_log_path();
    append_launch_log(fmt::format("======== Tolvane 启动 {} ========", path.string()));
    if (auto exe = platform::executable_path()) append_launch_log("exe: " + exe->string());
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    append_launch_log("cwd: " + (ec ? ec.message() : cwd.string()));
  } catch (...) {
  }
  install_panic_hook(path);
}

void panic_with(std::string_view message, std::source_location location) {
  try {
    std::string description = fmt::format("panicked at {}:{}:{}:", location.file_name(),
                                          location.line(), location.column());
    if (!message.empty()) {
      description += '\n';
      description += message;
    }
    report_panic(description);
    std::fprintf(stderr, "%s\n", description.c_str());
  } catch (...) {
  }
  // abort does not run the terminate handler, so the hook adds no second report.
  std::abort();
}

}  // namespace tolvane
