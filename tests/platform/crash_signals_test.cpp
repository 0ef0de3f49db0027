/*
 * Provokes a real stack overflow in a child process and checks that the crash report still reaches
 * the launch log when another library has put its own SIGSEGV handler in front. The order of the
 * set-up carries the test: the log comes first, the other handler goes over what it finds, and
 * only then are the handlers moved to the spare stack. The parent reads the log after the child
 * has died of the signal.
 */
#include "platform/crash_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/launch_log.hpp"
#include "support/env.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Filled in by sigaction with the handler that was in place before; engine_handler passes the
// fault on to it.
struct sigaction g_found_by_engine {};

// Stands in for JavaScriptCore's fault handler: set up over ours later, without SA_ONSTACK, and
// handing the faults that are not its own on to the handler it found.
void engine_handler(int signal_number, siginfo_t* info, void* context) {
  if ((g_found_by_engine.sa_flags & SA_SIGINFO) != 0) {
    g_found_by_engine.sa_sigaction(signal_number, info, context);
  }
}

[[gnu::noinline]] int grow_stack(int level) {
  // The volatile array and the addition after the call keep each level's frame on the stack. At
  // 4096 bytes a level, the stack runs out long before the limit of a billion levels.
  volatile char pad[4096];
  pad[0] = static_cast<char>(level);
  if (level > 1'000'000'000) return pad[0];
  return grow_stack(level + 1) + pad[0];
}

void overflow_under_an_engine_handler() {
  // The crash is intended, so no core file should be written for it.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  init_launch_log();
  struct sigaction engine {};
  engine.sa_sigaction = &engine_handler;
  sigfillset(&engine.sa_mask);
  engine.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &engine, &g_found_by_engine);
  platform::keep_fatal_signal_handlers_on_spare_stack();
  std::thread([] {
    // An alternate signal stack belongs to one thread, so the thread that overflows has to set up
    // its own.
    platform::use_alternate_signal_stack();
    grow_stack(0);
  }).join();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(CrashSignals, AStackOverflowReachesTheLogThroughALaterLibrarysHandler) {
  testing::TempFolder tmp("tolvane-crash-signals");
  testing::ScopedAppPaths paths([&](platform::AppPaths& p) {
    p.temp_dir = tmp.path();
    p.runtime_dir = tmp.path();
  });
  // An old log could hold the same line; removing it means that a match comes from this run.
  fs::remove(launch_log_path());
  EXPECT_EXIT(overflow_under_an_engine_handler(), ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(read_all(launch_log_path()).find("PANIC: fatal signal SIGSEGV"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
