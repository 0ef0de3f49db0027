#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_tunnel_fixture.hpp"

namespace tolvane {
namespace {

using nlohmann::json;
using testing::FakeWsGateway;
using namespace std::chrono_literals;
using namespace tunnel_test;

class Flood {
 public:
  explicit Flood(int count) {
    thread_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) {
        Status s = gateway_tunnel_send(std::to_string(i) + ":" + std::string(64 * 1024, 'p'));
        if (!s.ok()) {
          std::lock_guard lock(mu_);
          refusal_ = s.message();
          break;
        }
        ++queued_;
      }
      done_ = true;
    });
  }
  ~Flood() { thread_.join(); }

  int queued() const { return queued_; }
  bool done() const { return done_; }
  std::string refusal() {
    std::lock_guard lock(mu_);
    return refusal_;
  }
  // Waits until the count of queued texts has stopped growing for a while.
  void wait_until_stuck() {
    int last = -1;
    while (queued_ != last && !done_) {
      last = queued_;
      std::this_thread::sleep_for(300ms);
    }
  }

 private:
  std::atomic<int> queued_{0};
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::string refusal_;
  std::thread thread_;
};

FakeWsGateway::Options slow_reader() {
  FakeWsGateway::Options options;
  options.reading = false;
  options.echo = false;
  options.receive_buffer = 4096;
  return options;
}

TEST_F(GatewayTunnelTest, SendersWaitWhileTheQueueIsFullThenAllArriveInOrder) {
  FakeWsGateway gateway(slow_reader());
  ASSERT_TRUE(open(gateway).ok());
  constexpr int kTexts = 400;
  {
    Flood flood(kTexts);
    flood.wait_until_stuck();
    EXPECT_FALSE(flood.done());
    EXPECT_GE(flood.queued(), static_cast<int>(kTunnelQueueCapacity));
    gateway.resume_reading(0);
    ASSERT_TRUE(gateway.wait_for_texts(0, kTexts, 30s));
    EXPECT_TRUE(eventually([&] { return flood.done(); }));
    EXPECT_EQ(flood.refusal(), "");
  }
  auto texts = gateway.connection(0).texts;
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kTexts));
  for (int i = 0; i < kTexts; ++i) {
    ASSERT_EQ(texts[i].substr(0, texts[i].find(':')), std::to_string(i));
  }
}

TEST_F(GatewayTunnelTest, TextsStillQueuedWhenTheSocketClosesAreDropped) {
  FakeWsGateway stalled(slow_reader());
  FakeWsGateway next;
  ASSERT_TRUE(open(stalled).ok());
  {
    Flood flood(1000);
    flood.wait_until_stuck();
    stalled.drop(0);
    ASSERT_TRUE(eventually([&] { return flood.done(); }));
    // Refused once the pump is gone: by the queue, or by the emptied slot.
    EXPECT_TRUE(flood.refusal() == "网关隧道已关闭" || flood.refusal() == "网关隧道未连接")
        << flood.refusal();
  }
  ASSERT_TRUE(eventually([] { return running_tunnel_pumps() == 0; }));
  ASSERT_TRUE(open(next).ok());
  ASSERT_TRUE(gateway_tunnel_send("fresh").ok());
  ASSERT_TRUE(next.wait_for_texts(0, 1));
  // Give a leaked text the chance to show up behind the fresh one.
  ASSERT_TRUE(gateway_tunnel_send("fence").ok());
  ASSERT_TRUE(next.wait_for_texts(0, 2));
  EXPECT_EQ(next.connection(0).texts, (std::vector<std::string>{"fresh", "fence"}));
}

TEST_F(GatewayTunnelTest, CloseOfAStuckTunnelGivesUpAndDropsTheConnection) {
  FakeWsGateway stalled(slow_reader());
  ASSERT_TRUE(open(stalled).ok());
  Flood flood(1000);
  flood.wait_until_stuck();
  close_current_tunnel();
  ASSERT_TRUE(eventually([&] { return flood.done(); }));
  EXPECT_EQ(flood.refusal(), "网关隧道已关闭");
  ASSERT_TRUE(eventually([] { return running_tunnel_pumps() == 0; }));
}

// The page hands its calls over one after another without waiting for answers, as the bridge
// does on the window's thread; the bodies run on the application's real runtime.
TEST_F(GatewayTunnelTest, CallsHandedOverWithoutWaitingArriveInCallOrderBeforeTheClose) {
  FakeWsGateway gateway;
  Runtime runtime;
  Executors executors = runtime.executors();
  ASSERT_TRUE(open(gateway).ok());

  struct Answers {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> refusals;
    std::size_t count = 0;
  } answers;
  auto hand_over = [&](std::string_view name, json args) {
    CallPayload payload;
    payload.json = std::move(args);
    auto respond = [&answers](Result<json> answer) {
      std::lock_guard lock(answers.mu);
      if (!answer) answers.refusals.push_back(answer.message());
      ++answers.count;
      answers.changed.notify_all();
    };
    ASSERT_TRUE(
        dispatch_command(command_table(), name, std::move(payload), respond, app_, executors));
  };

  std::vector<std::string> expected;
  std::size_t calls = 0;
  for (int i = 0; i < 1000; ++i) {
    expected.push_back(std::to_string(i) + ":" + std::string(i % 7 == 0 ? 70'000 : 1000, 'f'));
    // Every tenth call carries the next few frames at once.
    if (i % 10 == 9 && i + 3 < 1000) {
      json texts = json::array({expected.back()});
      for (int j = 1; j <= 3; ++j) {
        expected.push_back(std::to_string(++i) + ":batched");
        texts.push_back(expected.back());
      }
      hand_over("gateway_tunnel_send_many", {{"texts", std::move(texts)}});
    } else {
      hand_over("gateway_tunnel_send", {{"text", expected.back()}});
    }
    ++calls;
  }
  hand_over("gateway_tunnel_close", json::object());
  ++calls;
  {
    std::unique_lock lock(answers.mu);
    ASSERT_TRUE(answers.changed.wait_for(lock, 60s, [&] { return answers.count == calls; }));
    EXPECT_EQ(answers.refusals, std::vector<std::string>{});
  }
  // The close answered after its frame went out, behind every text handed over before it.
  auto c = gateway.connection(0);
  EXPECT_EQ(c.client_close_code, 0);
  ASSERT_EQ(c.texts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(c.texts[i], expected[i]) << i;
}

TEST_F(GatewayTunnelTest, ASendThatFindsNoRoomInTimeDropsTheConnection) {
  FakeWsGateway stalled(slow_reader());
  ASSERT_TRUE(open(stalled).ok());
  Status sent;
  for (int i = 0; i < 10'000 && sent.ok(); ++i) {
    sent = gateway_tunnel_send(std::string(64 * 1024, 'p'), 200ms);
  }
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.message(), "网关隧道写入超时，连接已断开");
  ASSERT_TRUE(eventually([] { return running_tunnel_pumps() == 0; }));
  EXPECT_EQ(gateway_tunnel_send("late").message(), "网关隧道未连接");
  // The server, reading again, finds the connection gone.
  stalled.resume_reading(0);
  ASSERT_TRUE(stalled.wait_for_end(0));
}

TEST_F(GatewayTunnelTest, CommandShapesAnswerNull) {
  FakeWsGateway gateway;
  auto opened = testing::call_command(
      "gateway_tunnel_open", {{"wsUrl", gateway.url()}, {"token", "t"}, {"password", nullptr}},
      app_);
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_TRUE(opened->is_null());

  const json send_args = {{"text", "hello"}};
  auto sent = testing::call_command("gateway_tunnel_send", send_args, app_);
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(sent->is_null());
  ASSERT_TRUE(gateway.wait_for_texts(0, 1));

  auto many = testing::call_command("gateway_tunnel_send_many",
                                    {{"texts", json::array({"one", "two"})}}, app_);
  ASSERT_TRUE(many.ok()) << many.message();
  EXPECT_TRUE(many->is_null());
  ASSERT_TRUE(gateway.wait_for_texts(0, 3));

  // A batch that is not all texts is refused whole.
  for (const json& texts : {json("one"), json::array({"ok", 1}), json::array({"ok", nullptr}),
                            json::object({{"0", "ok"}})}) {
    auto bad = testing::call_command("gateway_tunnel_send_many", {{"texts", texts}}, app_);
    ASSERT_FALSE(bad.ok()) << texts.dump();
    EXPECT_EQ(bad.message(),
              "invalid args `texts` for command `gateway_tunnel_send_many`: expected a list of "
              "texts");
  }
  ASSERT_TRUE(testing::call_command("gateway_tunnel_send", {{"text", "fence"}}, app_).ok());
  ASSERT_TRUE(gateway.wait_for_texts(0, 4));
  EXPECT_EQ(gateway.connection(0).texts,
            (std::vector<std::string>{"hello", "one", "two", "fence"}));

  auto closed = testing::call_command("gateway_tunnel_close", json::object(), app_);
  ASSERT_TRUE(closed.ok());
  auto refused = testing::call_command("gateway_tunnel_send", send_args, app_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "网关隧道未连接");
}

}  // namespace
}  // namespace tolvane
