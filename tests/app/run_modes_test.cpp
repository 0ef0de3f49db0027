#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/kv_store.hpp"
#include "gateway/gateway_process.hpp"
#include "ipc/runtime.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Who answered, in the order they did.
struct Answers {
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::promise<Result<json>>> promises;
  std::vector<std::future<Result<json>>> futures;

  Responder slot(std::string name) {
    promises.emplace_back();
    futures.push_back(promises.back().get_future());
    return [this, name, p = &promises.back()](Result<json> r) {
      {
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      p->set_value(std::move(r));
    };
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return order;
  }
};

// A stored key is read at once while a gateway restart and a stop, which wait on children and
// timers, are still running: they must not hold the serial worker.
TEST(RunModes, AStoredKeyAnswersWhileAGatewayRestartAndStopRun) {
  testing::FakeOpenclawHome home;
  testing::FakeOpenclaw tool(home.root() / "tool");
  const auto gate = home.root() / "let-stop-finish";
  tool.on({"gateway"}).listens(0);
  tool.on({"gateway", "stop"}).waits_for(gate);
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", tool.executable().string()}}));

  testing::FakeApp app;
  // Before the runtime, so that a running body never answers into a destroyed slot.
  Answers answers;
  answers.promises.reserve(3);
  Runtime runtime;
  const Executors ex = runtime.executors();
  for (const char* name : {"restart_open_claw_gateway", "stop_open_claw_gateway"}) {
    ASSERT_TRUE(dispatch_command(command_table(), name, {}, answers.slot(name), app, ex));
  }
  CallPayload key;
  key.json = {{"key", "tolvane.skillsInstallRoot"}};
  ASSERT_TRUE(
      dispatch_command(command_table(), "tolvane_kv_get", key, answers.slot("kv_get"), app, ex));

  // The stop cannot end before the gate exists; the restart holds its thread for its settle
  // pause. The wait only bounds a failing run.
  const bool key_answered = answers.futures[2].wait_for(60s) == std::future_status::ready;
  const auto before_gate = answers.seen();
  testing::write_file(gate, "");
  ASSERT_TRUE(key_answered);
  EXPECT_EQ(before_gate, std::vector<std::string>{"kv_get"});
  for (auto& future : answers.futures) {
    auto answer = future.get();
    ASSERT_TRUE(answer) << answer.message();
    if (!answer->is_null()) {
      EXPECT_EQ(answer->at("ok"), true) << answer->dump();
    }
  }
  stop_managed_child();
}

}  // namespace
}  // namespace tolvane
