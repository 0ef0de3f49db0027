/*
 * Checks that deeply nested IPC bodies are refused before they are parsed, and that a stack
 * overflow on a Runtime worker reaches the log. The body tests hand strings to parse_call_body and
 * look at its result directly. The overflow test runs overflow_on in a child process once per
 * worker, and the parent then reads the launch log the child left behind.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/json_depth.hpp"
#include "core/launch_log.hpp"
#include "ipc/bridge.hpp"
#include "ipc/command_args.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/runtime.hpp"
#include "support/env.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The object adds one level to the arrays: with a limit of 128, nested_body(127) is 128 deep and
// just passes, nested_body(128) is 129 deep and fails.
std::string nested_body(std::size_t levels) {
  return R"({"data":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(CallBody, NestingIsLimitedBeforeTheBodyIsParsed) {
  struct Case {
    std::string body;
    bool admitted;
  };
  const Case cases[] = {
      {nested_body(kMaxJsonDepth - 1), true},  // the outer object is one level
      {nested_body(kMaxJsonDepth), false},
      {nested_body(2'000'000), false},  // 4 MB that once ended the app on a worker's stack
      {R"({"data":")" + std::string(1000, '[') + R"("})", true},  // brackets inside a string
      {R"({"data":"\"[[[["})", true},
      {std::string(5000, '[') + " not json", false},
  };
  for (const Case& c : cases) {
    auto payload = parse_call_body(c.body);
    EXPECT_EQ(payload.ok(), c.admitted) << c.body.substr(0, 40);
    if (!payload) {
      EXPECT_EQ(payload.message(), "IPC call body nests deeper than 128 levels");
    }
  }
  auto bytes = parse_call_body("plain bytes");
  ASSERT_TRUE(bytes.ok());
  EXPECT_TRUE(bytes->bytes);
}

TEST(CallBody, JsonArgumentIsAViewIntoThePayload) {
  auto payload = parse_call_body(nested_body(kMaxJsonDepth - 1));
  ASSERT_TRUE(payload.ok());
  static constexpr ArgSpec kDeclared[] = {{"data", ArgKind::Json}};
  auto args = CallArgs::check("c", kDeclared, *payload);
  ASSERT_TRUE(args.ok()) << args.message();
  auto data = args->json("data");
  ASSERT_TRUE(data.ok());
  // Comparing addresses rather than values shows that no copy is made, so the payload has to
  // outlive what json() returns.
  EXPECT_EQ(&data->get(), &payload->json.at("data"));
}

[[gnu::noinline]] int grow_stack(int level) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(level);
  if (level > 1'000'000'000) return pad[0];
  // Reading pad after the call keeps this from becoming a tail call, which could reuse one frame
  // and never fill the stack.
  return grow_stack(level + 1) + pad[0];
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void overflow_on(const Executor Executors::*worker) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  init_launch_log();
  Runtime runtime;
  (runtime.executors().*worker)([] { grow_stack(0); });
  // The worker crashes while this thread sleeps. If no crash comes, the return after 60 seconds
  // makes EXPECT_EXIT fail.
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A stack overflow on any worker still leaves its PANIC line.
TEST(RuntimeThreads, StackOverflowOnEveryWorkerIsLogged) {
  testing::TempFolder tmp("tolvane-overflow");
  testing::ScopedAppPaths paths([&](platform::AppPaths& p) {
    p.temp_dir = tmp.path();
    p.runtime_dir = tmp.path();
  });
  const Executor Executors::*workers[] = {&Executors::serial, &Executors::blocking,
                                          &Executors::async};
  for (auto worker : workers) {
    // Removed for each worker, so a PANIC line left by the previous one can't satisfy this check.
    fs::remove(launch_log_path());
    EXPECT_EXIT(overflow_on(worker), ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_NE(read_all(launch_log_path()).find("PANIC: fatal signal SIGSEGV"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvane
