#include "platform/crash_signals.hpp"

#include <limits.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "platform/app_paths.hpp"
#include "platform/log_file.hpp"

namespace tolvane::platform {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"},
};

char g_log_path[PATH_MAX];
std::atomic<long> g_utc_offset{0};
std::atomic<bool> g_logged{false};
std::atomic<bool> g_ready{false};

class LineBuffer {
 public:
  void add(const char* text) {
    while (*text != '\0' && len_ < sizeof buf_) buf_[len_++] = *text++;
  }
  // Zero-padded decimal of exactly `width` digits.
  void add_number(long long value, int width) {
    char digits[20];
    for (int i = width - 1; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    for (int i = 0; i < width && len_ < sizeof buf_; ++i) buf_[len_++] = digits[i];
  }
  const char* data() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[160];
  size_t len_ = 0;
};

// "%Y-%m-%d %H:%M:%S.mmm" in local time, by arithmetic alone: localtime_r may take locks.
void add_time_stamp(LineBuffer& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long long secs = static_cast<long long>(now.tv_sec) + g_utc_offset.load();
  long long days = secs / 86400;
  long long rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  long long era = (days >= 0 ? days : days - 146096) / 146097;
  long long doe = days - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  line.add("[");
  line.add_number(year, 4);
  line.add("-");
  line.add_number(month, 2);
  line.add("-");
  line.add_number(day, 2);
  line.add(" ");
  line.add_number(rem / 3600, 2);
  line.add(":");
  line.add_number(rem / 60 % 60, 2);
  line.add(":");
  line.add_number(rem % 60, 2);
  line.add(".");
  line.add_number(now.tv_nsec / 1000000, 3);
  line.add("] ");
}

void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  int saved_errno = errno;
  if (g_ready.load() && !g_logged.exchange(true)) {
    const char* name = "signal";
    for (const FatalSignal& s : kFatalSignals) {
      if (s.number == signal_number) name = s.name;
    }
    LineBuffer line;
    add_time_stamp(line);
    line.add("PANIC: fatal signal ");
    line.add(name);
    line.add("\n");
    append_private_file(g_log_path, line.data(), line.size());
  }
  errno = saved_errno;
  // The default action back (SA_RESETHAND does it only when the kernel called this handler, not
  // when another library's handler passed the signal on); the raised signal stays blocked until
  // the handlers return and then ends the process the usual way (a core dump where enabled).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  raise(signal_number);
}

// A stack overflow leaves no stack to run the handler on; give the installing thread a spare.
void ensure_alternate_stack() {
  static std::unique_ptr<char[]> stack;
  if (stack) return;
  constexpr size_t kSize = 64 * 1024;
  stack = std::make_unique<char[]>(kSize);
  stack_t ss{};
  ss.ss_sp = stack.get();
  ss.ss_size = kSize;
  sigaltstack(&ss, nullptr);
}

}  // namespace

void install_crash_signal_log(const std::filesystem::path& log_path) {
  const std::string& native = log_path.native();
  if (native.size() >= sizeof g_log_path) return;
  g_ready.store(false);
  std::memcpy(g_log_path, native.c_str(), native.size() + 1);

  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) g_utc_offset.store(local.tm_gmtoff);
  g_ready.store(true);

  ensure_alternate_stack();
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  for (const FatalSignal& s : kFatalSignals) sigaction(s.number, &action, nullptr);
}

void keep_fatal_signal_handlers_on_spare_stack() {
  for (const FatalSignal& s : kFatalSignals) {
    struct sigaction current {};
    if (sigaction(s.number, nullptr, &current) != 0) continue;
    // Ours carries SA_ONSTACK already; the two dispositions are no handler at all.
    const bool none = current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN;
    if (none || (current.sa_flags & SA_ONSTACK) != 0) continue;
    current.sa_flags |= SA_ONSTACK;
    sigaction(s.number, &current, nullptr);
  }
}

void use_alternate_signal_stack() {
  struct ThreadStack {
    std::unique_ptr<char[]> bytes;
    ThreadStack() {
      constexpr size_t kSize = 64 * 1024;
      // Not zeroed: a signal stack is written only by a signal, and zeroing put 64 KB per worker
      // thread into memory at start.
      bytes = std::make_unique_for_overwrite<char[]>(kSize);
      stack_t ss{};
      ss.ss_sp = bytes.get();
      ss.ss_size = kSize;
      if (sigaltstack(&ss, nullptr) != 0) bytes.reset();
    }
    ~ThreadStack() {
      if (!bytes) return;
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
  };
  thread_local ThreadStack stack;
}

namespace {

[[gnu::noinline]] int grow_stack(int level) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(level);
  if (level == std::numeric_limits<int>::max()) return pad[0];
  return grow_stack(level + 1) + pad[0];
}

}  // namespace

void crash_if_asked_for_tests(bool automation) {
  if (!automation) return;
  if (app_paths()->override_of("TOLVANE_TEST_CRASH") != "worker-stack-overflow") return;
  std::thread([] {
    use_alternate_signal_stack();
    grow_stack(0);
  }).detach();
}

void mark_crash_logged() {
  g_logged.store(true);
}

}  // namespace tolvane::platform
