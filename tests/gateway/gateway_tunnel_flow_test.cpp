/*
 * These tests put the tunnel's outgoing side under load: a peer that stops reading, a backlog cut
 * off by a drop or a close, the limit on queued bytes, and a thousand texts dispatched without
 * waiting for answers. The stalled cases fill the socket buffers first, so that later texts can
 * only wait inside the tunnel, and then check what the peer sees once it reads again. The last
 * test covers the answers and refusals of the commands themselves.
 */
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

// The index in front makes each text unique, so a swapped, lost or repeated one shows in the
// comparison. The 64 KiB body makes 400 of them about 25 MiB.
std::string big_text(int i) {
  return std::to_string(i) + ":" + std::string(64 * 1024, 'p');
}

// Echo is off so that no answers travel back, and the small receive buffer lets the backlog build
// up on the tunnel's side after few texts.
FakeWsGateway::Options slow_reader() {
  FakeWsGateway::Options options;
  options.reading = false;
  options.echo = false;
  options.receive_buffer = 4096;
  return options;
}

TEST_F(GatewayTunnelTest, SendsToAPeerThatStoppedReadingNeverWaitAndAllArriveInOrder) {
  FakeWsGateway gateway(slow_reader());
  ASSERT_TRUE(open(gateway).ok());
  constexpr int kTexts = 400;
  // Far more than the socket buffers hold: each send returns while the peer reads nothing.
  for (int i = 0; i < kTexts; ++i) ASSERT_TRUE(send_text(big_text(i)).ok()) << i;
  // Reading resumes after the last send has returned. Had a send waited for the peer, the loop
  // above would never have come this far.
  gateway.resume_reading(0);
  ASSERT_TRUE(gateway.wait_for_texts(0, kTexts, 30s));
  auto texts = gateway.connection(0).texts;
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kTexts));
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(texts[i], big_text(i));
}

TEST_F(GatewayTunnelTest, TextsStillQueuedWhenTheSocketClosesAreDropped) {
  FakeWsGateway stalled(slow_reader());
  FakeWsGateway next;
  ASSERT_TRUE(open(stalled).ok());
  // About 19 MiB. The backlog has to stay below kTunnelQueuedBytesLimit, or these sends would be
  // refused and the connection dropped before the test does so itself.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(send_text(big_text(i)).ok()) << i;
  stalled.drop(0);
  // The drop is noticed on an I/O thread. A send made before that could still be accepted for the
  // old connection, so the refusal below is checked after the wait.
  ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
  EXPECT_EQ(send_text("late").message(), "网关隧道未连接");
  ASSERT_TRUE(open(next).ok());
  ASSERT_TRUE(send_text("fresh").ok());
  ASSERT_TRUE(next.wait_for_texts(0, 1));
  // Give a leaked text the chance to show up behind the fresh one.
  ASSERT_TRUE(send_text("fence").ok());
  ASSERT_TRUE(next.wait_for_texts(0, 2));
  EXPECT_EQ(next.connection(0).texts, (std::vector<std::string>{"fresh", "fence"}));
}

TEST_F(GatewayTunnelTest, CloseOfAStuckTunnelGivesUpAndDropsTheConnection) {
  FakeWsGateway stalled(slow_reader());
  ASSERT_TRUE(open(stalled).ok());
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(send_text(big_text(i)).ok()) << i;
  // The close frame would have to go behind the backlog the peer is not reading, so this call must
  // return without having written it. The slot is empty as soon as it returns, which the next send
  // shows; the connection itself may take longer to go.
  close_current_tunnel();
  EXPECT_EQ(send_text("late").message(), "网关隧道未连接");
  ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
  // The server, reading again, finds the connection gone before the close frame.
  stalled.resume_reading(0);
  ASSERT_TRUE(stalled.wait_for_end(0));
  EXPECT_FALSE(stalled.connection(0).client_close_code.has_value());
}

TEST_F(GatewayTunnelTest, ASendPastTheQueuedBytesLimitDropsTheConnectionAtOnce) {
  FakeWsGateway stalled(slow_reader());
  ASSERT_TRUE(open(stalled).ok());
  Status sent;
  std::size_t queued = 0;
  // The second condition ends the loop if no send is ever refused, so a limit that does not work
  // fails the assertion below instead of using up memory.
  while (sent.ok() && queued <= 2 * kTunnelQueuedBytesLimit) {
    std::string text(64 * 1024, 'p');
    // Counted before the move, which leaves the string's content unspecified. The text that ends
    // up refused is counted as well.
    queued += text.size();
    sent = send_text(std::move(text));
  }
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.message(), "网关隧道待写入的数据过多，连接已断开");
  // The refusal must not come early: more than the limit has to be handed over before a send
  // fails.
  EXPECT_GT(queued, kTunnelQueuedBytesLimit);
  ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
  EXPECT_EQ(send_text("late").message(), "网关隧道未连接");
  // Dropped, not closed: a close frame could not get past the texts ahead of it.
  stalled.resume_reading(0);
  ASSERT_TRUE(stalled.wait_for_end(0));
  EXPECT_FALSE(stalled.connection(0).client_close_code.has_value());
}

// The page hands its calls over one after another without waiting for answers, as the bridge
// does on the window's thread; the bodies run on the application's real runtime.
TEST_F(GatewayTunnelTest, CallsHandedOverWithoutWaitingArriveInCallOrderBeforeTheClose) {
  FakeWsGateway gateway;
  Runtime runtime;
  Executors executors = runtime.executors();
  ASSERT_TRUE(gateway_tunnel_open(app_, executors.io, gateway.url(), std::nullopt).ok());

  struct Answers {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<std::string> refusals;
    std::size_t count = 0;
  } answers;
  auto hand_over = [&](std::string_view name, json args) {
    CallPayload payload;
    payload.json = std::move(args);
    // Runs on the runtime's threads, hence the lock. The count goes up for refusals too, so the
    // wait below ends as soon as all calls are answered, whatever the answers are.
    auto respond = [&answers](Result<json> answer) {
      std::lock_guard lock(answers.mu);
      if (!answer) answers.refusals.push_back(answer.message());
      ++answers.count;
      answers.changed.notify_all();
    };
    // A failed assertion returns from this lambda alone. A call that was not dispatched then shows
    // up again as a missing answer in the wait below.
    ASSERT_TRUE(
        dispatch_command(command_table(), name, std::move(payload), respond, app_, executors));
  };

  std::vector<std::string> expected;
  std::size_t calls = 0;
  for (int i = 0; i < 1000; ++i) {
    // Every seventh text is over 65,535 bytes and needs the longest WebSocket length field. Mixing
    // sizes also shows whether a short text can overtake a long one handed over before it.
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
    // Counts calls, not texts: 99 batches of four fold 297 texts away, which leaves 703 sends, and
    // the close makes 704.
    ++calls;
  }
  // Handed over while earlier sends may still be running. If the calls were not kept in order, the
  // close could pass some of them, and their texts would be refused or missing.
  hand_over("gateway_tunnel_close", json::object());
  ++calls;
  {
    std::unique_lock lock(answers.mu);
    ASSERT_TRUE(answers.changed.wait_for(lock, 60s, [&] { return answers.count == calls; }));
    EXPECT_EQ(answers.refusals, std::vector<std::string>{});
  }
  // The close frame went out behind every text handed over before it.
  ASSERT_TRUE(gateway.wait_for_end(0, 30s));
  auto c = gateway.connection(0);
  // The fake gateway reports 0 for a close frame that carries no code; a missing value would mean
  // that no close frame came.
  EXPECT_EQ(c.client_close_code, 0);
  ASSERT_EQ(c.texts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(c.texts[i], expected[i]) << i;
  // Gone before the runtime its socket lives on.
  ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
}

// Success is answered with JSON null by the open, send and batch commands, not with an empty
// object or a flag.
TEST_F(GatewayTunnelTest, CommandShapesAnswerNull) {
  FakeWsGateway gateway;
  auto opened = call("gateway_tunnel_open",
                     {{"wsUrl", gateway.url()}, {"token", "t"}, {"password", nullptr}});
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_TRUE(opened->is_null());

  const json send_args = {{"text", "hello"}};
  auto sent = call("gateway_tunnel_send", send_args);
  ASSERT_TRUE(sent.ok());
  EXPECT_TRUE(sent->is_null());
  ASSERT_TRUE(gateway.wait_for_texts(0, 1));

  auto many = call("gateway_tunnel_send_many", {{"texts", json::array({"one", "two"})}});
  ASSERT_TRUE(many.ok()) << many.message();
  EXPECT_TRUE(many->is_null());
  ASSERT_TRUE(gateway.wait_for_texts(0, 3));

  // A batch that is not all texts is refused whole.
  for (const json& texts : {json("one"), json::array({"ok", 1}), json::array({"ok", nullptr}),
                            json::object({{"0", "ok"}})}) {
    auto bad = call("gateway_tunnel_send_many", {{"texts", texts}});
    ASSERT_FALSE(bad.ok()) << texts.dump();
    EXPECT_EQ(bad.message(),
              "invalid args `texts` for command `gateway_tunnel_send_many`: expected a list of "
              "texts");
  }
  // Texts arrive in order, so once the fence is there, an "ok" leaked from a refused batch would
  // stand before it in the list.
  ASSERT_TRUE(call("gateway_tunnel_send", {{"text", "fence"}}).ok());
  ASSERT_TRUE(gateway.wait_for_texts(0, 4));
  EXPECT_EQ(gateway.connection(0).texts,
            (std::vector<std::string>{"hello", "one", "two", "fence"}));

  auto closed = call("gateway_tunnel_close", json::object());
  ASSERT_TRUE(closed.ok());
  auto refused = call("gateway_tunnel_send", send_args);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "网关隧道未连接");
}

}  // namespace
}  // namespace tolvane
