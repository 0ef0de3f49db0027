// The WeChat login against the real pinned gateway tool (.cache/gateway), offline: it ships no
// WeChat plugin, so the login fails on standard error and the flow ends once with its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "app/command_table.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/runtime.hpp"
#include "platform/process.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Both folders lie inside the source tree, so the test uses these copies and not tools installed
// on the machine.
const fs::path kBin = fs::path(TOLVANE_SOURCE_DIR) / ".cache/gateway/node_modules/.bin";
const fs::path kNodeBin = fs::path(TOLVANE_SOURCE_DIR) / "tools/node/bin";

TEST(PinnedQrFlow, WechatLoginWithoutItsPluginEndsOnceWithExitOne) {
  // Needs the tool as well as its node binary; a checkout without either one skips instead of
  // failing.
  if (!fs::exists(kBin / "openclaw") || !fs::exists(kNodeBin / "node")) {
    GTEST_SKIP() << "the pinned gateway is not installed (scripts/test-gateway-install.sh)";
  }
  // The tool may exit while its standard input is still being fed, and an unhandled SIGPIPE would
  // end the whole test process.
  platform::ignore_broken_pipe_signal();
  testing::FakeOpenclawHome home(kBin.string() + ":" + kNodeBin.string() + ":/usr/bin:/bin");
  testing::ScopedEnv quiet[3] = {
      {"OPENCLAW_DISABLE_BONJOUR", "1"}, {"DO_NOT_TRACK", "1"}, {"OPENCLAW_NO_AUTO_UPDATE", "1"}};
  testing::FakeApp app;
  // Shared because the callback may run after a failed wait has already left this function, and
  // because a promise cannot be copied into a std::function.
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto future = promise->get_future();
  Runtime runtime;
  CallPayload payload;
  payload.json = {{"channel", "wechat"}, {"gatewayUrl", "http://127.0.0.1:18789"}, {"flowId", "p"}};
  ASSERT_TRUE(dispatch_command(
      command_table(), "start_channel_qr_flow", payload,
      [promise](Result<json> r) { promise->set_value(std::move(r)); }, app, runtime.executors()));
  // Stops here on a timeout, since future.get() would otherwise block without limit.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto answer = future.get();
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ(*answer, (json{{"ok", false}, {"exitCode", 1}}));
  // The runtime is still alive and its threads can emit into the same list.
  std::lock_guard lock(app.mu);
  std::vector<json> done;
  bool stderr_line = false;
  for (const auto& [name, event] : app.events) {
    if (name == "channel:done") done.push_back(event);
    if (name == "channel:line" && event["stream"] == "stderr") stderr_line = true;
  }
  EXPECT_TRUE(stderr_line);
  // Comparing the whole list checks the content and the count at once: a second done event would
  // fail it.
  EXPECT_EQ(done, (std::vector<json>{{{"flowId", "p"}, {"ok", false}, {"exitCode", 1}}}));
}

}  // namespace
}  // namespace tolvane
