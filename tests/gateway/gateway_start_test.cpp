/*
 * These tests check how a local gateway is brought up on demand: probing a TCP port, waiting for
 * it to open, and the full path that decides whether to start openclaw, starts it and reports the
 * outcome. Listener objects play ports that already answer, while a scripted fake plays gateways
 * that listen late, exit early or never listen. Most failures after a start come back as a
 * successful result whose JSON says ok false with a message, whereas a missing executable is an
 * error result. The started child sits in the shared slot MANAGED_CHILD, so the tests also check
 * whether it is still held or has been removed.
 */
#include "gateway/gateway_start.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/kv_store.hpp"
#include "gateway/gateway_process.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::live_processes_in_group;
using testing::loopback_port_open;
using testing::write_file;

// "Not started" is also a success: it covers addresses that are none of this code's business and
// ports that already answer.
const json kNotStarted = {{"ok", true}, {"started", false}};
const json kStarted = {{"ok", true}, {"started", true}};

const char* kNotFound =
    "未找到 openclaw。请先安装 OpenClaw 并确保终端能执行 openclaw，或在「本机设置 → 连助手」填写 "
    "openclaw 的完整路径（如 npm 全局目录下的 openclaw.cmd）。";
// Begins with a space because it is appended directly to the exit summary.
const char* kCommonCauses =
    " 常见原因：配置校验失败、端口被占用、依赖未就绪。若仅本应用拉不起进程，请在「本机设置」填写 "
    "openclaw 的完整路径（如 npm 全局目录下的 openclaw.cmd）。";

// A TCP listener on a loopback address, open for the life of the object.
class Listener {
 public:
  // With port 0 the system picks a free port, which is read back below. A caller that names a port
  // gets that one, or ok() returns false.
  explicit Listener(int family = AF_INET, uint16_t port = 0) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows binding a port whose earlier connections are still lingering in the TCP stack.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool bound;
    if (family == AF_INET6) {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_loopback;
      addr.sin6_port = htons(port);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port);
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // A failed socket or bind ends up here as false, which lets a test skip when the machine has
    // no IPv6 loopback.
    ok_ = bound && ::listen(fd_, 16) == 0;
    // sockaddr_storage is large enough for either family, so one getsockname call serves both.
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
};

std::string ws_url(uint16_t port) {
  return "ws://127.0.0.1:" + std::to_string(port);
}

TEST(GatewayStartProbe, ConnectsOnlyWhereSomethingListens) {
  // The listener is bound to the IPv4 loopback alone. Names are matched without regard to case and
  // brackets are stripped, but "::1" must fail because it is a different address.
  Listener v4;
  ASSERT_TRUE(v4.ok());
  EXPECT_TRUE(tcp_port_reachable("127.0.0.1", v4.port(), 2s));
  EXPECT_TRUE(tcp_port_reachable("localhost", v4.port(), 2s));
  EXPECT_TRUE(tcp_port_reachable("LOCALHOST", v4.port(), 2s));
  EXPECT_TRUE(tcp_port_reachable("[127.0.0.1]", v4.port(), 2s));
  EXPECT_FALSE(tcp_port_reachable("::1", v4.port(), 2s));

  uint16_t closed = testing::unused_port();
  EXPECT_FALSE(tcp_port_reachable("127.0.0.1", closed, 2s));
  EXPECT_FALSE(tcp_port_reachable("localhost", closed, 2s));
}

TEST(GatewayStartProbe, LocalhostNeverMeansTheIpv6Loopback) {
  // The mirror image: the port is open on IPv6 only, so "localhost" would succeed here if it were
  // also resolved to ::1.
  Listener v6(AF_INET6);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_TRUE(tcp_port_reachable("::1", v6.port(), 2s));
  EXPECT_TRUE(tcp_port_reachable("[::1]", v6.port(), 2s));
  EXPECT_FALSE(tcp_port_reachable("localhost", v6.port(), 2s));
}

TEST(GatewayStartProbe, WaitsUntilThePortOpensOrTimeRunsOut) {
  uint16_t port = testing::unused_port();
  // The port opens after 300 ms and stays open for another second, ample time for a poll every 50
  // ms. Returning ok() shows that the listener really got the port, so a failed bind is not
  // mistaken for a failed wait.
  auto later = std::async(std::launch::async, [port] {
    std::this_thread::sleep_for(300ms);
    auto listener = std::make_unique<Listener>(AF_INET, port);
    std::this_thread::sleep_for(1s);
    return listener->ok();
  });
  EXPECT_TRUE(wait_for_tcp_port("127.0.0.1", port, 10s, 50ms));
  EXPECT_TRUE(later.get());

  // Both limits run out on closed ports. A limit of zero must return false promptly and not wait
  // forever.
  EXPECT_FALSE(wait_for_tcp_port("127.0.0.1", testing::unused_port(), 200ms, 50ms));
  EXPECT_FALSE(wait_for_tcp_port("127.0.0.1", testing::unused_port(), 0ms, 50ms));
}

// The held child is shared between tests and is therefore stopped before and after each one. home_
// comes first among the members because the temporary folder and the fake are both placed below
// its root.
class GatewayStartTest : public ::testing::Test {
 protected:
  void SetUp() override { stop_managed_child(); }
  void TearDown() override { stop_managed_child(); }

  // Takes the record by value and adds the fake's path to it, so a test can pass other settings
  // without naming the executable.
  void use_fake(json extra = json::object()) {
    extra["openclawExecutable"] = fake_.executable().string();
    ASSERT_TRUE(write_gateway_local_merged(extra).ok());
  }

  void write_config(const std::string& text) {
    write_file(home_.openclaw_dir() / "openclaw.json", text);
  }

  Result<json> ensure(const std::string& url) { return ensure_gateway_running(url, fast_); }

  FakeOpenclawHome home_;
  testing::ScopedAppPaths tmp_{&platform::AppPaths::temp_dir, home_.root()};
  FakeOpenclaw fake_{home_.root() / "fake"};
  // The timings that ensure() hands over. A test that needs another pause or a different total
  // wait changes the field before calling.
  EnsureGatewayTimings fast_{300ms, 50ms, 1200ms, 10s, 0ms};
};

TEST_F(GatewayStartTest, PortMismatchHint) {
  Listener configured_open;
  uint16_t closed = testing::unused_port();
  // Nothing listens on this port, so the hint ends with the advice; the variant for an open port
  // below adds that it can already be reached.
  const std::string hint_closed =
      " 检测到 openclaw.json 中 gateway.port=" + std::to_string(closed) +
      "，与当前连接地址端口 18789 不一致；请在「本机设置 → 连助手」将 WebSocket 改为 "
      "ws://127.0.0.1:" +
      std::to_string(closed) + "（或改配置使端口一致）。";
  const std::string p = std::to_string(configured_open.port());
  const std::string hint_open = " 检测到 openclaw.json 中 gateway.port=" + p +
                                "，与当前连接地址端口 18789 不一致；请在「本机设置 → 连助手」将 "
                                "WebSocket 改为 ws://127.0.0.1:" +
                                p + "（或改配置使端口一致）。 当前端口 " + p +
                                " 已可连接，优先改连接地址。";
  // A port may be a JSON integer or a string of digits with blanks around it, as in " 18789 ". No
  // hint is given when it equals the address's port or is unusable: fractional, negative, above
  // 65535 (70000), not numeric or of another type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"gateway":{"port":18789}})", ""},
      {R"({"gateway":{"port":" 18789 "}})", ""},
      {R"({"gateway":{"port":)" + std::to_string(closed) + "}}", hint_closed},
      {R"({"gateway":{"port":" )" + std::to_string(closed) + R"(\n"}})", hint_closed},
      {R"({"gateway":{"port":)" + p + "}}", hint_open},
      {R"({"gateway":{"port":18790.5}})", ""},
      {R"({"gateway":{"port":-1}})", ""},
      {R"({"gateway":{"port":70000}})", ""},
      {R"({"gateway":{"port":"70000"}})", ""},
      {R"({"gateway":{"port":"18x"}})", ""},
      {R"({"gateway":{"port":true}})", ""},
      {R"({"gateway":{}})", ""},
      {R"({"gateway":[]})", ""},
      {"not json", ""},
  };
  EXPECT_EQ(gateway_port_mismatch_hint(18789, "127.0.0.1"), "") << "no openclaw.json";
  for (const auto& [config, expected] : cases) {
    write_config(config);
    EXPECT_EQ(gateway_port_mismatch_hint(18789, "127.0.0.1"), expected) << config;
  }
  // The address part always says ws:// and names the host as given.
  write_config(R"({"gateway":{"port":)" + std::to_string(closed) + "}}");
  // The host keeps its brackets in the suggested address, so the IPv6 form stays a valid URL.
  EXPECT_NE(gateway_port_mismatch_hint(443, "[::1]").find("ws://[::1]:" + std::to_string(closed)),
            std::string::npos);
}

TEST_F(GatewayStartTest, LeavesAddressesThatAreNotALocalGatewayAlone) {
  use_fake();
  fake_.on_any().listens(0);
  // A host on another machine, a scheme other than WebSocket and text that is no address are all
  // answered with "not started". The fake would listen if called, so the empty call list proves
  // that nothing was launched.
  for (const char* url : {"ws://192.168.1.5:18789", "http://127.0.0.1:18789", "garbage", ""}) {
    auto answer = ensure(url);
    ASSERT_TRUE(answer.ok()) << url;
    EXPECT_EQ(*answer, kNotStarted) << url;
  }
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(GatewayStartTest, AutomaticStartSwitchedOffOnlyByTheBooleanFalse) {
  uint16_t port = testing::unused_port();
  fake_.on_any().listens(port);
  // The boolean false turns automatic starting off, even though the port is closed and an
  // executable is configured.
  use_fake({{"autoStartOpenClaw", false}});
  auto off = ensure(ws_url(port));
  ASSERT_TRUE(off.ok()) << off.message();
  EXPECT_EQ(*off, kNotStarted);
  EXPECT_TRUE(fake_.calls().empty());

  // The string "false" is not the boolean, so the gateway does start.
  use_fake({{"autoStartOpenClaw", "false"}});
  auto on = ensure(ws_url(port));
  ASSERT_TRUE(on.ok()) << on.message();
  EXPECT_EQ(*on, kStarted);
}

TEST_F(GatewayStartTest, APortThatAnswersNeedsNoStart) {
  Listener running;
  use_fake();
  auto answer = ensure(ws_url(running.port()));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, kNotStarted);
  EXPECT_TRUE(fake_.calls().empty());
  // Had a child been spawned and stored, this stop would return true.
  EXPECT_FALSE(stop_managed_child()) << "nothing was stored";
}

TEST_F(GatewayStartTest, StartsTheGatewayAndWaitsForItsPort) {
  uint16_t port = testing::unused_port();
  // Listening half a second late makes sure that the port is closed at the first probe and has to
  // be waited for.
  fake_.on_any().sleeps(0.5).listens(port);
  use_fake();
  // A log left open to others by an earlier run is closed to them again.
  const std::filesystem::path logs = home_.openclaw_dir() / "logs";
  std::filesystem::create_directories(logs);
  write_file(logs / "tolvane-gateway.log", "earlier run\n");
  std::filesystem::permissions(logs / "tolvane-gateway.log", std::filesystem::perms(0644));
  std::filesystem::permissions(logs, std::filesystem::perms(0755));
  auto answer = ensure(ws_url(port));
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, kStarted);
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"gateway"});
  EXPECT_TRUE(loopback_port_open(port));
  // The folder was set to 0755 and the existing log to 0644, so the start must tighten existing
  // permissions and not merely create new files with strict ones.
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms(0700));
  for (const char* name : {"tolvane-gateway.log", "tolvane-gateway.err.log"}) {
    EXPECT_EQ(std::filesystem::status(logs / name).permissions(), std::filesystem::perms(0600))
        << name;
  }

  // The started gateway stays held.
  EXPECT_TRUE(stop_managed_child());
  // calls[0].pgid is the group the fake recorded for itself, so this checks the real processes and
  // not just the slot.
  EXPECT_TRUE(eventually([&] { return live_processes_in_group(calls[0].pgid).empty(); }));
}

TEST_F(GatewayStartTest, FailsWhenNoExecutableIsFound) {
  // Keeps an openclaw installed on the test machine from being found through PATH.
  testing::ScopedEnv path("PATH", "/nonexistent");
  // One round has no configured path and the other a path that does not exist; both must end in
  // the same message.
  for (json record : {json::object(), json{{"openclawExecutable", "/no/such/openclaw"}}}) {
    ASSERT_TRUE(write_gateway_local_merged(record).ok());
    auto answer = ensure(ws_url(testing::unused_port()));
    ASSERT_FALSE(answer.ok()) << record.dump();
    EXPECT_EQ(answer.message(), kNotFound);
  }
}

TEST_F(GatewayStartTest, ReportsAGatewayThatEndsAtOnce) {
  struct Case {
    int code;
    std::string err;
    std::string summary;
  };
  // This is 20001 bytes with the line feed. The last 8192 hold the line feed, 8000 B and 191 A,
  // and trimming drops the line feed, which gives the 191 and 8000 expected below.
  const std::string big = std::string(12'000, 'A') + std::string(8'000, 'B') + "\n";
  const Case cases[] = {
      {3, "config invalid: gateway.port\n", "进程错误输出：\nconfig invalid: gateway.port"},
      {1, "",
       "启动失败且暂无错误摘要；可打开用户文件夹\\.openclaw\\logs\\tolvane-gateway.err.log "
       "查看，或在终端执行「openclaw gateway」。"},
      {2, big, "进程错误输出：\n" + std::string(191, 'A') + std::string(8'000, 'B')},
  };
  for (const auto& c : cases) {
    // The error log is appended to, so leftovers from the previous case would show up in the next
    // summary and spoil the case without output.
    fs::remove_all(home_.openclaw_dir() / "logs");
    fake_.on_any().exits(c.code).prints_err(c.err);
    use_fake();
    auto answer = ensure(ws_url(testing::unused_port()));
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(*answer,
              (json{{"ok", false},
                    {"error", "openclaw gateway 启动后很快退出（退出码 " + std::to_string(c.code) +
                                  "）。" + c.summary + kCommonCauses}}));
    // An ended child must not stay in the slot; a stop would otherwise still return true.
    EXPECT_FALSE(stop_managed_child()) << "the ended child was removed";
  }
}

// A start that fails only after the pause (a busy machine) is still reported as the gateway's
// exit with its error output, not as a port that never came up after the whole wait.
TEST_F(GatewayStartTest, ReportsAGatewayThatEndsDuringThePortWait) {
  // The fake runs until this file appears, which lets the test choose the moment of the exit.
  const fs::path go = home_.openclaw_dir() / "end-now";
  fake_.on_any().waits_for(go).prints_err("late failure\n").exits(4);
  use_fake();
  // With no pause for early exits, the gateway's end can be noticed only while the port is being
  // waited for. The 60 seconds make it plain that the answer comes from the exit and not from the
  // wait running out.
  fast_.early_exit_pause = 0ms;
  fast_.port_wait_total = 60s;
  // ensure() blocks until the gateway ends, so it runs on another thread while this one releases
  // the fake.
  auto started =
      std::async(std::launch::async, [&] { return ensure(ws_url(testing::unused_port())); });
  // The file is created after the child is seen running in the slot, so the exit cannot come
  // before the start is complete.
  ASSERT_TRUE(
      eventually([] { return MANAGED_CHILD.examine().state == ManagedChildSlot::State::Running; }));
  write_file(go, "");
  auto answer = started.get();
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(
      *answer,
      (json{{"ok", false},
            {"error", "openclaw gateway 启动后很快退出（退出码 4）。进程错误输出：\nlate failure" +
                          std::string(kCommonCauses)}}));
  EXPECT_FALSE(stop_managed_child());
}

TEST_F(GatewayStartTest, WaitsForAGatewayStillComingUpInsteadOfStartingASecond) {
  // As after a restart: the held gateway runs but does not listen yet.
  const uint16_t port = testing::unused_port();
  // The configuration names the port on which the held gateway will listen, which allows a request
  // for that port to be told from a request for another.
  write_config(R"({"gateway":{"port":)" + std::to_string(port) + "}}");
  fake_.on({"gateway"}).sleeps(1.5).listens(port);
  use_fake();
  auto child = spawn_openclaw_gateway(fake_.executable().string());
  ASSERT_TRUE(child);
  MANAGED_CHILD.store(std::move(*child));

  // An address on another port never gets an answer from it; the held gateway is left alone.
  auto elsewhere = ensure(ws_url(testing::unused_port()));
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.message();
  // The request fails, but a gateway meant for another port must not be ended for it.
  EXPECT_EQ(elsewhere->at("ok"), false);
  EXPECT_EQ(MANAGED_CHILD.examine().state, ManagedChildSlot::State::Running);

  auto answer = ensure(ws_url(port));
  ASSERT_TRUE(answer.ok()) << answer.message();
  // Started is true although this call launched nothing: it waited for the held gateway to open
  // its port. The single recorded call confirms that no second one was spawned.
  EXPECT_EQ(*answer, (json{{"ok", true}, {"started", true}}));
  EXPECT_EQ(fake_.calls().size(), 1u);
}

TEST_F(GatewayStartTest, EndsAGatewayThatNeverListens) {
  fake_.on_any().sleeps(60);
  use_fake();
  // Far shorter than the fake's 60 seconds of sleep, so the wait runs out while the process is
  // still alive.
  fast_.port_wait_total = 700ms;
  uint16_t port = testing::unused_port();
  // An open port that differs from the requested one brings the mismatch hint, including its
  // sentence about the reachable port, into the failure message.
  Listener configured;
  write_config(R"({"gateway":{"port":)" + std::to_string(configured.port()) + "}}");
  auto answer = ensure(ws_url(port));
  ASSERT_TRUE(answer.ok()) << answer.message();
  const std::string p = std::to_string(configured.port());
  // The text speaks of about 90 seconds although this test waits 700 ms, so the wording does not
  // follow the configured timing.
  EXPECT_EQ(
      *answer,
      (json{{"ok", false},
            {"error", "已在后台执行 openclaw gateway，但端口 " + std::to_string(port) +
                          " 在约 90 秒内仍未监听。请检查：1) 防火墙是否拦截本机环回；2) "
                          "该端口是否被其它程序占用；3) openclaw.json 里 gateway.port "
                          "是否与「连接地址」一致。 检测到 openclaw.json 中 gateway.port=" +
                          p + "，与当前连接地址端口 " + std::to_string(port) +
                          " 不一致；请在「本机设置 → 连助手」将 WebSocket 改为 ws://127.0.0.1:" +
                          p + "（或改配置使端口一致）。 当前端口 " + p +
                          " 已可连接，优先改连接地址。 仍失败时请在终端运行「openclaw "
                          "gateway」查看实时日志。"}}));
  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // After the wait has failed, the gateway is ended and not left running in the background.
  EXPECT_TRUE(eventually([&] { return live_processes_in_group(calls[0].pgid).empty(); }));
  EXPECT_FALSE(stop_managed_child());
}

TEST_F(GatewayStartTest, ConcurrentCallsStartOneGateway) {
  uint16_t port = testing::unused_port();
  fake_.on_any().sleeps(0.3).listens(port);
  use_fake();
  // Both calls may find the port closed at the same moment. One of them has to start the gateway,
  // and the other must answer "not started" once the port is open.
  auto first = std::async(std::launch::async, [&] { return ensure(ws_url(port)); });
  auto second = std::async(std::launch::async, [&] { return ensure(ws_url(port)); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok() && b.ok());
  std::vector<json> answers = {*a, *b};
  // Which call wins is not fixed, so the answers are sorted by their text. The two differ in false
  // and true alone, and "false" sorts first, matching the expected order.
  std::sort(answers.begin(), answers.end(),
            [](const json& x, const json& y) { return x.dump() < y.dump(); });
  EXPECT_EQ(answers, (std::vector<json>{kNotStarted, kStarted}));
  EXPECT_EQ(fake_.calls().size(), 1u);
}

TEST_F(GatewayStartTest, CommandShape) {
  testing::FakeApp app;
  auto answer =
      testing::call_command("ensure_open_claw_gateway", {{"wsUrl", "ws://10.0.0.1:18789"}}, app);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, kNotStarted);
}

}  // namespace
}  // namespace tolvane
