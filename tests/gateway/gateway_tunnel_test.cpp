/*
 * These tests follow a tunnel through its life against a fake gateway: which addresses are
 * accepted, what the upgrade request carries, how frames travel both ways, how a connection ends,
 * and how one tunnel replaces another. At most one tunnel is current, and sends go to it through a
 * shared slot, so many tests check not only the connection but also what the slot holds
 * afterwards. Where something must not arrive, a later text serves as a fence: frames keep their
 * order, so once the fence is there, anything leaked ahead of it would be visible.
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

constexpr const char* kLoopbackOnly =
    "仅允许连接本机环回 WebSocket（127.0.0.1 / localhost / ::1 的 ws 或 wss）。";

// The address is checked before the current tunnel is touched. An open that fails later, at the
// connect, does end the live tunnel, as ConnectFailuresLeaveNoTunnel shows.
TEST_F(GatewayTunnelTest, RefusedAddressesLeaveTheLiveTunnelAlone) {
  FakeWsGateway gateway;
  ASSERT_TRUE(open(gateway).ok());
  // The second address is blank only if the ideographic space U+3000 is trimmed like ASCII space.
  // The last one has a loopback host but a port above 65535.
  const std::pair<const char*, const char*> cases[] = {
      {"", "WebSocket 地址为空"},
      {" \t\u3000 ", "WebSocket 地址为空"},
      {"ws://192.168.1.5:18789", kLoopbackOnly},
      {"http://127.0.0.1:18789", kLoopbackOnly},
      {"wss://example.com", kLoopbackOnly},
      {"not a url", kLoopbackOnly},
      {"ws://localhost:99999", kLoopbackOnly},
  };
  for (const auto& [address, expected] : cases) {
    Status status = gateway_tunnel_open(app_, io_.executor(), address, "tok");
    ASSERT_FALSE(status.ok()) << address;
    EXPECT_EQ(status.message(), expected) << "address: " << address;
  }
  ASSERT_TRUE(send_text("still here").ok());
  ASSERT_TRUE(gateway.wait_for_texts(0, 1));
  EXPECT_EQ(gateway.connection(0).texts, std::vector<std::string>{"still here"});
  // A count of one shows that the live tunnel was kept, and not closed and opened again.
  EXPECT_EQ(gateway.connection_count(), 1u);
}

// The gateway reads credentials from the page's connect frame; an address carrying them would
// hand them to whatever listens and to every log of request lines.
TEST_F(GatewayTunnelTest, CredentialsNeverTravelInTheAddress) {
  struct Case {
    const char* path;
    json token;
    json password;
    const char* target;
    std::optional<std::string> authorization;
  };
  // The first row shows the trimming: "  tok en  " loses its outer spaces and keeps the inner one,
  // giving "Bearer tok en". A blank token counts as none, the password never shows in the address
  // or this header, and a fragment is cut from the target.
  const Case cases[] = {
      {"/gw?x=1", "  tok en  ", " secret ", "/gw?x=1", "Bearer tok en"},
      {"", "tok", "pw", "/", "Bearer tok"},
      {"", nullptr, "pw", "/", std::nullopt},
      {"", " ", "", "/", std::nullopt},
      {"", nullptr, nullptr, "/", std::nullopt},
      // A pair the address already has is the caller's own and stays as given.
      {"/?token=old", "new", nullptr, "/?token=old", "Bearer new"},
      {"/?a=1#frag", "t", "p", "/?a=1", "Bearer t"},
      // A token that is no valid header value is not sent at all.
      {"", "a\x01z", "pw", "/", std::nullopt},
      {"", "t\xc3\xb6k", nullptr, "/", std::nullopt},
  };
  for (const auto& tc : cases) {
    // A new server for each row, so that connection 0 is the one this row opened.
    FakeWsGateway gateway;
    const json args = {
        {"wsUrl", gateway.url(tc.path)}, {"token", tc.token}, {"password", tc.password}};
    auto opened = call("gateway_tunnel_open", args);
    ASSERT_TRUE(opened.ok()) << args.dump() << ": " << opened.message();
    ASSERT_TRUE(
        gateway.wait_until([](const auto& c) { return !c.empty() && !c[0].target.empty(); }));
    auto c = gateway.connection(0);
    EXPECT_EQ(c.target, tc.target) << args.dump();
    EXPECT_EQ(c.header("Authorization"), tc.authorization) << args.dump();
    EXPECT_EQ(c.header("Origin"), "https://tolvane.localhost");
    EXPECT_EQ(c.header("Host"), "127.0.0.1:" + std::to_string(gateway.port()));
    // Closes the tunnel before this row's server goes out of scope, and leaves the slot empty for
    // the next row.
    close_current_tunnel();
  }
}

TEST_F(GatewayTunnelTest, FramesTravelBothWaysInOrder) {
  FakeWsGateway gateway;
  ASSERT_TRUE(open(gateway).ok());
  // The fake gateway echoes each text, so one list serves to check both directions.
  std::vector<std::string> sent;
  for (int i = 0; i < 50; ++i) {
    sent.push_back(R"({"type":"req","id":")" + std::to_string(i) + R"("})");
    ASSERT_TRUE(send_text(sent.back()).ok());
  }
  ASSERT_TRUE(gateway.wait_for_texts(0, sent.size()));
  EXPECT_EQ(gateway.connection(0).texts, sent);

  // The greeting, then every echo, in order, unchanged.
  ASSERT_TRUE(wait_for_events(1 + sent.size()));
  auto events = payloads();
  ASSERT_EQ(events.size(), 1 + sent.size());
  EXPECT_EQ(events[0], text_event(challenge(0)));
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(events[1 + i], text_event(sent[i]));
}

TEST_F(GatewayTunnelTest, TextsAreSentUnchanged) {
  FakeWsGateway gateway;
  ASSERT_TRUE(open(gateway).ok());
  // An empty text, spaces that must not be trimmed, a text above 65,535 bytes that needs the
  // longest frame length, and multi-byte UTF-8.
  const std::vector<std::string> texts = {"", "  padded  ", std::string(200'000, 'x'),
                                          "\xe4\xbd\xa0\xe5\xa5\xbd"};
  for (const auto& t : texts) ASSERT_TRUE(send_text(t).ok());
  ASSERT_TRUE(gateway.wait_for_texts(0, texts.size()));
  EXPECT_EQ(gateway.connection(0).texts, texts);
}

TEST_F(GatewayTunnelTest, PingsAreAnsweredAndOtherFramesIgnored) {
  FakeWsGateway gateway;
  ASSERT_TRUE(open(gateway).ok());
  // The greeting is awaited first, so that exactly one more event can follow, the one for "after".
  ASSERT_TRUE(wait_for_events(1));
  gateway.ping(0, "are-you-there");
  // The length is given because the data starts with a zero byte; built from the bare literal, the
  // string would be empty.
  gateway.send_binary(0, std::string("\x00\x01\x02", 3));
  // Sent last, as the fence: an event for the ping or the binary frame would come before this one.
  gateway.send_text(0, "after");
  ASSERT_TRUE(gateway.wait_until([](const auto& c) { return !c[0].pongs.empty(); }));
  EXPECT_EQ(gateway.connection(0).pongs, std::vector<std::string>{"are-you-there"});
  ASSERT_TRUE(wait_for_events(2));
  EXPECT_EQ(payloads(), (std::vector<json>{text_event(challenge(0)), text_event("after")}));
}

// Each row ends the connection from the server's side in its own way and names the one event the
// page must get. The code comes from the close frame if it has one; a close frame without payload
// becomes 1000, a stream that just ends 1005, and a protocol error 1006.
TEST_F(GatewayTunnelTest, TheEndOfAConnectionGivesOneCloseEvent) {
  struct Case {
    const char* name;
    std::function<void(FakeWsGateway&)> end;
    json expected;
  };
  const Case cases[] = {
      {"close frame with code and reason", [](FakeWsGateway& g) { g.close(0, 1001, "going away"); },
       close_event(1001, "going away")},
      {"close frame with a code only", [](FakeWsGateway& g) { g.close(0, 4000); },
       close_event(4000, "")},
      {"close frame without payload", [](FakeWsGateway& g) { g.close(0, std::nullopt); },
       close_event(1000, "")},
      {"connection ends without a close frame", [](FakeWsGateway& g) { g.drop(0); },
       close_event(1005, "")},
      // A complete frame header with reserved bits and a reserved opcode: a protocol error.
      {"broken frame", [](FakeWsGateway& g) { g.send_raw(0, std::string("\xf3\x00", 2)); },
       close_event(1006, "websocket error")},
  };
  for (const auto& c : cases) {
    {
      // The event list outlives each row. Emptying it lets every row count from its own greeting,
      // so the close event is always the second.
      std::lock_guard lock(app_.mu);
      app_.events.clear();
    }
    FakeWsGateway gateway;
    ASSERT_TRUE(open(gateway).ok()) << c.name;
    ASSERT_TRUE(wait_for_events(1)) << c.name;
    c.end(gateway);
    ASSERT_TRUE(wait_for_events(2)) << c.name;
    // With the connection gone, it has nothing more to emit, so a second close event would already
    // be in the list compared below.
    ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; })) << c.name;
    EXPECT_EQ(payloads(), (std::vector<json>{text_event(challenge(0)), c.expected})) << c.name;
    // The ended tunnel left the slot.
    Status send = send_text("late");
    ASSERT_FALSE(send.ok()) << c.name;
    EXPECT_EQ(send.message(), "网关隧道未连接") << c.name;
  }
}

TEST_F(GatewayTunnelTest, CloseSendsACloseFrameAndEmitsNothing) {
  FakeWsGateway gateway;
  ASSERT_TRUE(open(gateway).ok());
  // Closed right after the send, without waiting for arrival: the text still has to go out ahead
  // of the close frame.
  ASSERT_TRUE(send_text("before close").ok());
  close_current_tunnel();
  // Returned only once the close frame was out: the server has it already.
  auto c = gateway.connection(0);
  EXPECT_EQ(c.texts, std::vector<std::string>{"before close"});
  EXPECT_EQ(c.client_close_code, 0) << "a close frame without a code";
  ASSERT_TRUE(gateway.wait_for_end(0));
  ASSERT_TRUE(eventually([] { return live_tunnel_connections() == 0; }));
  // Whether the echo of the text came back before the close is a matter of timing, so the test
  // checks the kind of each event and not their number.
  for (const auto& event : payloads()) EXPECT_EQ(event["kind"], "text");

  Status send = send_text("after close");
  ASSERT_FALSE(send.ok());
  EXPECT_EQ(send.message(), "网关隧道未连接");

  // Nothing to close: still fine, still quiet.
  auto answer = call("gateway_tunnel_close", json::object());
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->is_null());
}

TEST_F(GatewayTunnelTest, ConnectFailuresLeaveNoTunnel) {
  // A live tunnel comes first, to show that a failed connect does not bring it back: the next send
  // is refused.
  FakeWsGateway live;
  ASSERT_TRUE(open(live).ok());

  // Nothing listens on this port, so the connect itself fails, and the system's error text is
  // passed on to the caller.
  Status refused = gateway_tunnel_open(
      app_, io_.executor(), "ws://127.0.0.1:" + std::to_string(testing::unused_port()), "t");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "网关 WebSocket 连接失败：Connection refused");
  EXPECT_EQ(send_text("x").message(), "网关隧道未连接");
  // The tunnel that was live was told to close on the way.
  ASSERT_TRUE(live.wait_for_end(0));

  // Here the TCP connection stands and the server declines the upgrade; the HTTP status must reach
  // the message.
  FakeWsGateway::Options declining;
  declining.decline_status = 403;
  FakeWsGateway forbidding(declining);
  Status declined = open(forbidding);
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.message(), "网关 WebSocket 连接失败：HTTP error: 403 Forbidden");

  // A wss address on loopback passes the address check and fails only at the connect, so its
  // message differs from that of a refused address.
  Status secure = gateway_tunnel_open(app_, io_.executor(), "wss://127.0.0.1:1", std::nullopt);
  ASSERT_FALSE(secure.ok());
  EXPECT_EQ(secure.message(), "网关 WebSocket 连接失败：TLS (wss) is not supported by this client");
}

TEST_F(GatewayTunnelTest, ReopenReplacesTheTunnelQuietly) {
  FakeWsGateway first;
  FakeWsGateway second;
  ASSERT_TRUE(open(first).ok());
  // Waiting for the first greeting fixes the order of the events: otherwise the reopen could close
  // the first connection before its greeting was read.
  ASSERT_TRUE(wait_for_events(1));
  ASSERT_TRUE(open(second).ok());
  ASSERT_TRUE(first.wait_for_end(0));
  EXPECT_EQ(first.connection(0).client_close_code, 0);

  ASSERT_TRUE(send_text("to second").ok());
  ASSERT_TRUE(second.wait_for_texts(0, 1));
  EXPECT_TRUE(first.connection(0).texts.empty());
  // Two greetings and one echo. Both greetings read the same because each server numbers its
  // connections from 0, and no close event stands between them.
  ASSERT_TRUE(wait_for_events(3));
  EXPECT_EQ(payloads(), (std::vector<json>{text_event(challenge(0)), text_event(challenge(0)),
                                           text_event("to second")}));
}

// What a send that took the connection just before a reopen holds.
TEST_F(GatewayTunnelTest, AConnectionHeldAcrossAReopenNeverReachesTheNewTunnel) {
  FakeWsGateway first;
  FakeWsGateway second;
  ASSERT_TRUE(open(first).ok());
  // Stands in for a sender that fetched the connection and was then overtaken by the reopen; the
  // handle stays bound to the first connection whatever the slot holds.
  auto stale = current_gateway_tunnel();
  ASSERT_TRUE(open(second).ok());
  ASSERT_TRUE(first.wait_for_end(0));
  // The reopen closed the first connection; what the holder still sends is lost.
  stale->send({"stale"});
  stale.reset();
  ASSERT_TRUE(send_text("fresh").ok());
  ASSERT_TRUE(send_text("fence").ok());
  ASSERT_TRUE(second.wait_for_texts(0, 2));
  // A text leaked into the new tunnel would stand before "fresh", because it was sent earlier.
  EXPECT_EQ(second.connection(0).texts, (std::vector<std::string>{"fresh", "fence"}));
  EXPECT_TRUE(first.connection(0).texts.empty());
}

TEST_F(GatewayTunnelTest, TextsForAConnectionThePeerEndedGoNowhere) {
  FakeWsGateway first;
  FakeWsGateway second;
  ASSERT_TRUE(open(first).ok());
  auto stale = current_gateway_tunnel();
  first.close(0, 1000, "bye");
  // The greeting and the close event.
  ASSERT_TRUE(wait_for_events(2)) << "events: " << json(payloads()).dump();
  // Checked without polling, so the slot has to be cleared before the close event is emitted. A
  // page that reacts to the event by sending must not find the ended connection.
  EXPECT_EQ(current_gateway_tunnel(), nullptr);
  ASSERT_TRUE(open(second).ok());
  stale->send({"stale"});
  stale.reset();
  ASSERT_TRUE(send_text("fresh").ok());
  ASSERT_TRUE(second.wait_for_texts(0, 1));
  EXPECT_EQ(second.connection(0).texts, std::vector<std::string>{"fresh"});
  // The text is not delivered late to the old peer either; it is simply lost.
  EXPECT_TRUE(first.connection(0).texts.empty());
}

// Each open replaces what the other stored; the one replaced ends after the other is current,
// and must not take it along.
TEST_F(GatewayTunnelTest, ConcurrentOpensLeaveExactlyOneTunnel) {
  FakeWsGateway a;
  FakeWsGateway b;
  // Both opens run at once, and both must report success, even the one whose tunnel is replaced
  // straight away.
  auto first = std::async(std::launch::async, [&] { return open(a); });
  auto second = std::async(std::launch::async, [&] { return open(b); });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  ASSERT_TRUE(send_text("which").ok());
  // One tunnel gets the text; the other was closed by the later open.
  ASSERT_TRUE(
      eventually([&] { return a.connection(0).texts.size() + b.connection(0).texts.size() == 1; }));
  // Which open comes last is a matter of timing, so the test goes by which server got the text.
  FakeWsGateway& winner = a.connection(0).texts.empty() ? b : a;
  FakeWsGateway& loser = a.connection(0).texts.empty() ? a : b;
  EXPECT_EQ(winner.connection(0).texts, std::vector<std::string>{"which"});
  ASSERT_TRUE(loser.wait_for_end(0));
  // Sent after the loser has ended: if its end had cleared the slot without checking whose
  // connection is there, this send would be refused.
  ASSERT_TRUE(send_text("still one").ok());
  ASSERT_TRUE(winner.wait_for_texts(0, 2));
}

}  // namespace
}  // namespace tolvane
