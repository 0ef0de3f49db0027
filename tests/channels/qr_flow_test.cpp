/*
 * Runs QR login flows against a fake openclaw tool whose output, waits and exit codes are
 * scripted, and checks what the caller and the page receive. A flow reports twice: in one answer,
 * caught by Pending, and as line, link and done events in the fake app, which helpers pick out by
 * flow id. Some tests go through the command table; others fill a QrFlowSetup themselves to
 * shorten a limit or replace the plugin steps. Where a child must still be running, it waits at a
 * gate file until the test creates that file or ends the child.
 */
#include "channels/qr_flow.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "app/command_table.hpp"
#include "channels/qr_detect.hpp"
#include "gateway/install_lock.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/runtime.hpp"
#include "platform/process.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::eventually;
using testing::FakeApp;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;

// One call's answer, waited for by the test.
struct Pending {
  // Shared with the responder, so an answer that comes after the test has left its scope still has
  // somewhere to go. A second answer would throw from set_value.
  std::shared_ptr<std::promise<Result<json>>> promise =
      std::make_shared<std::promise<Result<json>>>();
  // A shared future can be read more than once and from const methods, which a plain future does
  // not allow.
  std::shared_future<Result<json>> future = promise->get_future().share();
  Responder responder() const {
    return [p = promise](Result<json> r) { p->set_value(std::move(r)); };
  }
  bool ready() const { return future.wait_for(0s) == std::future_status::ready; }
  json get() const {
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    // A flow that fails still answers with json holding ok false. An error Result means the
    // command itself failed, and that fails the test.
    const auto& r = future.get();
    EXPECT_TRUE(r) << r.message();
    return r ? *r : json();
  }
};

class QrFlow : public ::testing::Test {
 protected:
  // As the app does at start: the feeder may write to a child that has gone.
  static void SetUpTestSuite() { platform::ignore_broken_pipe_signal(); }

  // Events of one flow, in order.
  std::vector<std::pair<std::string, json>> events_of(const std::string& flow_id) {
    // Flows emit from other threads. Copying under the lock lets callers go through the events
    // while a flow is still adding more.
    std::lock_guard lock(app_.mu);
    std::vector<std::pair<std::string, json>> out;
    for (const auto& [name, payload] : app_.events) {
      if (payload.value("flowId", "") == flow_id) out.emplace_back(name, payload);
    }
    return out;
  }
  std::vector<json> named(const std::string& flow_id, const std::string& event) {
    std::vector<json> out;
    for (const auto& [name, payload] : events_of(flow_id)) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
  size_t event_count() {
    std::lock_guard lock(app_.mu);
    return app_.events.size();
  }

  // Takes the route of a real call, with command lookup and argument reading included, and returns
  // without waiting for the flow.
  Pending start(const std::string& channel, const std::string& gateway_url,
                const std::string& flow_id) {
    Pending pending;
    CallPayload payload;
    payload.json = {{"channel", channel}, {"gatewayUrl", gateway_url}, {"flowId", flow_id}};
    EXPECT_TRUE(dispatch_command(command_table(), "start_channel_qr_flow", payload,
                                 pending.responder(), app_, executors_));
    return pending;
  }

  // Declaration order matters here. The fake tool needs the folder and the home needs the tool's
  // path, while destruction runs the other way, so the runtime goes before the app and the folder
  // its flows use.
  testing::TempFolder tool_dir_;
  FakeOpenclaw fake_{tool_dir_.path()};
  // The fake's folder comes first in the search path, so it is found ahead of an openclaw in the
  // system folders.
  FakeOpenclawHome home_{fake_.bin_dir().string() + ":/usr/bin:/bin"};
  FakeApp app_;
  Runtime runtime_;
  Executors executors_ = runtime_.executors();
};

TEST_F(QrFlow, WechatAndWhatsappRunTheirLoginsSideBySideWithThreeLineFeedsEach) {
  fake_.on({"channels", "login"})
      .records_stdin()
      .prints_lines({{0.1, "stdout", "one"}, {0.1, "stdout", ""}, {0.1, "stderr", "two"}});
  auto wechat = start("wechat", "http://127.0.0.1:18789", "flow-a");
  auto whatsapp = start("whatsapp", "", "flow-b");
  EXPECT_EQ(wechat.get(), (json{{"ok", true}, {"exitCode", 0}}));
  EXPECT_EQ(whatsapp.get(), (json{{"ok", true}, {"exitCode", 0}}));

  auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The two children run at the same time and may be recorded in either order, so they are looked
  // up by the channel argument instead of by position.
  std::map<std::string, testing::FakeOpenclawCall> by_channel;
  for (auto& call : calls) by_channel[call.argv.at(3)] = call;
  ASSERT_EQ(by_channel.count("openclaw-weixin"), 1u);
  ASSERT_EQ(by_channel.count("whatsapp"), 1u);
  const auto& weixin = by_channel["openclaw-weixin"];
  EXPECT_EQ(weixin.argv,
            (std::vector<std::string>{"channels", "login", "--channel", "openclaw-weixin"}));
  // The gateway address travels in the child's environment; the exact argument check above would
  // fail if it were on the command line.
  EXPECT_EQ(weixin.env.at("OPENCLAW_GATEWAY_URL"), "http://127.0.0.1:18789");
  EXPECT_EQ(by_channel["whatsapp"].env.count("OPENCLAW_GATEWAY_URL"), 0u);
  for (const auto& [id, call] : by_channel) {
    // The child finds three line feeds on its input, one for each prompt it might stop at.
    EXPECT_EQ(call.stdin_bytes, "\n\n\n") << id;
    // Each child leads its own process group, which lets a flow end it together with whatever it
    // has started.
    EXPECT_EQ(call.pgid, call.pid) << id;
  }
  for (const char* flow : {"flow-a", "flow-b"}) {
    std::vector<json> lines = named(flow, "channel:line");
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l["stream"] == "stdout") out.push_back(l["line"]);
    }
    // Only the order within stdout is compared, because the stderr line may arrive at another
    // point between the two.
    EXPECT_EQ(out, (std::vector<std::string>{"one", ""})) << flow;
    EXPECT_EQ(lines.size(), 3u) << flow;
    const auto done = named(flow, "channel:done");
    ASSERT_EQ(done.size(), 1u) << flow;
    EXPECT_EQ(done[0], (json{{"flowId", flow}, {"ok", true}, {"exitCode", 0}}));
    EXPECT_EQ(events_of(flow).back().first, "channel:done");
  }
}

TEST_F(QrFlow, ColouredLinkReachesThePageWhileTheChildStillRunsThenExitOneFails) {
  // The child blocks until this file exists, which gives the test a point where the flow is
  // certainly still running.
  const auto gate = tool_dir_.path() / "scanned";
  // The link is followed by a bracket, a space and a colour reset. The line event must keep all of
  // this, while the link event must hold the bare address.
  const std::string coloured = "\x1b[32mScan https://example.test/qr?x=1) \x1b[0m";
  fake_.on({"channels", "login"})
      .prints_first(coloured + "\nbad \xff byte\nlast without feed")
      .waits_for(gate)
      .prints_err("login failed\n")
      .exits(1);
  auto flow = start("wechat", "", "f1");
  ASSERT_TRUE(eventually([&] { return !named("f1", "channel:qr").empty(); }));
  // The link has been delivered and the child is still held at the gate, so the event did not wait
  // for the child to exit.
  EXPECT_FALSE(flow.ready());
  testing::write_file(gate, "");
  EXPECT_EQ(flow.get(), (json{{"ok", false}, {"exitCode", 1}}));

  // Each stream keeps its own order; the two are not ordered against each other.
  std::map<std::string, std::vector<std::string>> lines;
  for (const auto& l : named("f1", "channel:line")) lines[l["stream"]].push_back(l["line"]);
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD, because json
  // text has to be valid. The final line counts although no line feed ends it.
  EXPECT_EQ(lines["stdout"],
            (std::vector<std::string>{coloured, "bad \xEF\xBF\xBD byte", "last without feed"}));
  EXPECT_EQ(lines["stderr"], (std::vector<std::string>{"login failed"}));
  EXPECT_EQ(named("f1", "channel:qr"),
            (std::vector<json>{{{"flowId", "f1"}, {"url", "https://example.test/qr?x=1"}}}));
  EXPECT_EQ(named("f1", "channel:done"),
            (std::vector<json>{{{"flowId", "f1"}, {"ok", false}, {"exitCode", 1}}}));
}

TEST_F(QrFlow, EarlyFailuresAnswerWithoutEventsOrChildren) {
  // Channel names are matched with their case. An address needs a scheme from the accepted set, so
  // a bare host with a port is refused, and the check covers the feishu channel as well.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"WeChat", "", "不支持的 QR 渠道: WeChat"},
      {"telegram", "http://127.0.0.1:1", "不支持的 QR 渠道: telegram"},
      {"wechat", "http://evil.test:18789", "网关地址必须是本机地址: http://evil.test:18789"},
      {"whatsapp", "127.0.0.1:18789", "网关地址必须是本机地址: 127.0.0.1:18789"},
      {"feishu", "ftp://127.0.0.1/", "网关地址必须是本机地址: ftp://127.0.0.1/"},
  };
  for (const auto& [channel, url, error] : cases) {
    EXPECT_EQ(start(channel, url, "early").get(), (json{{"ok", false}, {"error", error}}))
        << channel << " " << url;
  }
  // A refusal comes before the flow begins, so not even a done event is sent; the answer is the
  // only report.
  EXPECT_EQ(event_count(), 0u);
  EXPECT_TRUE(fake_.calls().empty());
}

TEST_F(QrFlow, OnlyThisMachinesGatewayAddressesAreAccepted) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:18789", true},
      {"https://localhost:1/x", true},
      {"ws://[::1]:18789", true},
      {"WSS://LOCALHOST", true},
      {"http://127.0.0.2", false},
      {"http://localhost.evil.test", false},
      {"http://127.0.0.1@evil.test", false},
      {"file:///tmp", false},
      {"http://[::2]", false},
      {"not a url", false},
  };
  for (const auto& [url, ok] : cases) {
    EXPECT_EQ(channels::is_loopback_gateway_url(url), ok) << url;
  }
}

TEST_F(QrFlow, QuittingEndsTheWaitingChildAndItsFlowStillEndsOnce) {
  // The child leaves a process of its own behind and waits for a file that is never created, so
  // only an outside signal can end them.
  fake_.on({"channels", "login"})
      .prints_first("waiting\n")
      .leaves_child()
      .waits_for(tool_dir_.path() / "never");
  auto flow = start("whatsapp", "", "q");
  // Waits for output first, so that the child is known to be running when the quit comes.
  ASSERT_TRUE(eventually([&] { return !named("q", "channel:line").empty(); }));
  channels::end_qr_flow_children();
  // An ending by signal is reported as 128 plus the signal number, here 137 for SIGKILL.
  EXPECT_EQ(flow.get(), (json{{"ok", false}, {"exitCode", 128 + 9}}));
  EXPECT_EQ(named("q", "channel:done").size(), 1u);
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The group must become empty, which includes the process the child left behind. It is polled
  // because signalled processes take a moment to disappear.
  EXPECT_TRUE(eventually([&] { return testing::live_processes_in_group(calls[0].pgid).empty(); }));
}

TEST_F(QrFlow, AChildPastItsLifetimeIsEndedWithItsGroupAndTheFlowEndsOnce) {
  fake_.on({"channels", "login"}).leaves_child().waits_for(tool_dir_.path() / "never");
  // Built by hand because the lifetime is not among the command's arguments. The two Feishu
  // members stay empty, since a wechat flow does not use them.
  channels::QrFlowSetup setup{.app = app_,
                              .io = executors_.io,
                              .feishu = {},
                              .register_app = {},
                              .child_lifetime = std::chrono::milliseconds(300)};
  Pending flow;
  channels::start_qr_flow(setup, "wechat", "", "old", flow.responder());
  // 128 plus 15 is SIGTERM, so running out of time ends a child differently from quitting, which
  // gives 137.
  EXPECT_EQ(flow.get(), (json{{"ok", false}, {"exitCode", 128 + 15}}));
  EXPECT_EQ(named("old", "channel:done").size(), 1u);
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(eventually([&] { return testing::live_processes_in_group(calls[0].pgid).empty(); }));
}

TEST_F(QrFlow, TenWaitingFlowsLeaveTheBlockingPoolFree) {
  const auto gate = tool_dir_.path() / "scanned";
  fake_.on({"channels", "login"}).prints_first("scan me\n").waits_for(gate);
  fake_.on({"plugins", "list"}).prints("[]\n");
  fake_.on({"plugins", "install"}).prints("installed\n");
  std::vector<Pending> flows;
  for (int i = 0; i < 10; ++i) flows.push_back(start("wechat", "", "w" + std::to_string(i)));
  // Waits until all ten children have printed, so that they are all held at the gate when the pool
  // is put to work.
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 10; ++i) {
      if (named("w" + std::to_string(i), "channel:line").empty()) return false;
    }
    return true;
  }));
  // A plugin install and a plugin listing, both on the blocking pool, run while the flows wait.
  Pending list;
  Pending install;
  CallPayload list_args;
  list_args.json = json::object();
  CallPayload install_args;
  install_args.json = {{"packageSpec", "p"}};
  ASSERT_TRUE(dispatch_command(command_table(), "openclaw_plugins_install", install_args,
                               install.responder(), app_, executors_));
  ASSERT_TRUE(dispatch_command(command_table(), "openclaw_plugins_list", list_args,
                               list.responder(), app_, executors_));
  // The results are only noted here. An assertion before the gate opens would leave the test with
  // ten children still waiting.
  const bool listed = list.future.wait_for(60s) == std::future_status::ready;
  const bool installed = install.future.wait_for(60s) == std::future_status::ready;
  testing::write_file(gate, "");
  // Both jobs had to finish while the ten flows were waiting. If waiting flows occupied pool
  // threads, these jobs could be left without one.
  EXPECT_TRUE(listed);
  ASSERT_TRUE(installed);
  EXPECT_EQ(install.get()["ok"], true);
  for (auto& flow : flows) EXPECT_EQ(flow.get(), (json{{"ok", true}, {"exitCode", 0}}));
}

// The Feishu branch with stand-in plugin steps: the versions it finds, one call after another.
struct FeishuRun {
  json answer;
  std::vector<std::string> registered;  // versions handed to the registration
};

// Runs one Feishu flow to its answer with scripted plugin steps. The install itself still starts
// the fake tool, so a test can look at the child's arguments and choose its exit code.
FeishuRun run_feishu(FakeApp& app, const Executors& ex,
                     std::vector<std::optional<std::string>> found, Result<bool> removed,
                     std::function<std::shared_ptr<void>()> hold = try_hold_install) {
  // Held by pointer because std::function copies its lambda, and the copies must count with one
  // counter.
  auto calls = std::make_shared<size_t>(0);
  auto registered = std::make_shared<std::vector<std::string>>();
  channels::QrFlowSetup setup{
      .app = app,
      .io = ex.io,
      .feishu = {.installed_version =
                     [found, calls] { return found.at(std::min((*calls)++, found.size() - 1)); },
                 .remove_incomplete_dir = [removed] { return removed; },
                 .install_args = {"plugins", "install", "@larksuite/openclaw-lark"},
                 .try_hold_install = std::move(hold)},
      .register_app =
          [&app, registered](const std::string& flow_id, const std::string& version,
                             std::function<void(json)> done) {
            registered->push_back(version);
            app.emit("channel:done", {{"flowId", flow_id}, {"ok", true}, {"skippedInstall", true}});
            done({{"ok", true}, {"skippedInstall", true}, {"installedVersion", version}});
          },
  };
  Pending pending;
  channels::start_qr_flow(setup, "feishu", "http://127.0.0.1:18789", "fs", pending.responder());
  // Braces evaluate from left to right, so the wait for the answer is over before the registered
  // versions are copied.
  return {pending.get(), *registered};
}

TEST_F(QrFlow, FeishuWithAnIncompletePluginCleansInstallsThenRegisters) {
  fake_.on({"plugins", "install"}).prints("installed\n");
  // The plugin is missing at first, its leftover folder is reported as removed, and the second
  // look after the install finds the version that is handed to the registration.
  const auto run = run_feishu(app_, executors_, {std::nullopt, "2026.1.0"}, true);
  EXPECT_EQ(run.answer,
            (json{{"ok", true}, {"skippedInstall", true}, {"installedVersion", "2026.1.0"}}));
  EXPECT_EQ(run.registered, std::vector<std::string>{"2026.1.0"});
  std::vector<std::string> lines;
  for (const auto& l : named("fs", "channel:line")) lines.push_back(l["line"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"检测到未完成的飞书插件目录，已自动清理后重新安装…",
                                             "installed"}));
  EXPECT_EQ(named("fs", "channel:done").size(), 1u);
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv,
            (std::vector<std::string>{"plugins", "install", "@larksuite/openclaw-lark"}));
  // Unlike a login, the install gets no line feeds on its input, and the gateway address given to
  // the flow is not passed on to it.
  EXPECT_EQ(calls[0].stdin_target, "/dev/null");
  EXPECT_EQ(calls[0].env.count("OPENCLAW_GATEWAY_URL"), 0u);
}

// The plugin manager's install and this one never run at once: while another install holds the
// lock the flow ends at once without a child, and the lock is free again after an install.
TEST_F(QrFlow, FeishuInstallTakesTheOneInstallLockOrEndsAtOnce) {
  fake_.on({"plugins", "install"}).prints("installed\n");
  {
    // Stands for an install started elsewhere; it is released at the end of this block so that the
    // next run can take the lock.
    std::unique_lock other_install(install_mutex());
    const auto busy = run_feishu(app_, executors_, {std::nullopt}, false);
    EXPECT_EQ(busy.answer,
              (json{{"ok", false}, {"error", "另一个插件正在安装，请等它结束后再试"}}));
    EXPECT_TRUE(fake_.calls().empty());
  }
  bool held_during_install = false;
  const auto run = run_feishu(app_, executors_, {std::nullopt, "2026.1.0"}, false, [&] {
    auto held = try_hold_install();
    held_during_install = held && !install_mutex().try_lock();
    return held;
  });
  EXPECT_TRUE(held_during_install);
  EXPECT_EQ(run.registered, std::vector<std::string>{"2026.1.0"});
  // The answer has already arrived, so the flow must have let go by now. The lock taken by this
  // check is given back on the next line for the tests that follow.
  ASSERT_TRUE(install_mutex().try_lock()) << "the install kept the lock";
  install_mutex().unlock();
}

TEST_F(QrFlow, FeishuEndingsWithoutARegistrationEmitOneDone) {
  struct Case {
    std::vector<std::optional<std::string>> found;
    Result<bool> removed;
    int install_exit;
    json answer;
    json done;
  };
  const std::string failed = "飞书插件安装失败（退出码 1）";
  const std::string missing = "飞书插件安装完成，但未检测到完整的 openclaw-lark 目录";
  // The first case fails in the installer. The second installs with exit code 0 but still finds no
  // version afterwards. The third cannot remove the old folder and stops before installing. An
  // exit code is reported only where the install child failed, and the done event otherwise
  // repeats the answer's error.
  const std::vector<Case> cases = {
      {{std::nullopt},
       false,
       1,
       {{"ok", false}, {"error", failed}, {"exitCode", 1}},
       {{"flowId", "fs"}, {"ok", false}, {"exitCode", 1}, {"error", failed}}},
      {{std::nullopt},
       false,
       0,
       {{"ok", false}, {"error", missing}},
       {{"flowId", "fs"}, {"ok", false}, {"error", missing}}},
      {{std::nullopt},
       make_error("无法删除"),
       0,
       {{"ok", false}, {"error", "无法删除"}},
       {{"flowId", "fs"}, {"ok", false}, {"error", "无法删除"}}},
  };
  for (const auto& c : cases) {
    {
      // The cases share the flow id "fs", so events of the previous case would be counted again if
      // they stayed.
      std::lock_guard lock(app_.mu);
      app_.events.clear();
    }
    fake_.on({"plugins", "install"}).exits(c.install_exit);
    const auto run = run_feishu(app_, executors_, c.found, c.removed);
    EXPECT_EQ(run.answer, c.answer);
    EXPECT_TRUE(run.registered.empty());
    EXPECT_EQ(named("fs", "channel:done"), std::vector<json>{c.done});
  }
  // A plugin already there: no install child, straight to the registration.
  const auto present = run_feishu(app_, executors_, {"1.0.0"}, false);
  EXPECT_EQ(present.registered, std::vector<std::string>{"1.0.0"});
  // The first two cases started one install child each; the failed removal and the plugin already
  // present started none.
  EXPECT_EQ(fake_.calls().size(), 2u);
}

TEST(QrDetect, StripAnsiAndFindQrLink) {
  // Colour sequences vanish whole. An escape without a bracket after it loses only the escape
  // byte, so "Xy" stays, and a sequence cut off by the end of the text is dropped.
  EXPECT_EQ(channels::strip_ansi("\x1b[1;32mgo\x1b[0m \x1bXy \x1b[12"), "go Xy ");
  // A link counts only at the start of a word, so a bracket or quote before it hides it, while
  // closing brackets and quotes after it are cut off. The first link wins, and the scheme must be
  // in lower case. The bytes E3 80 80 are the ideographic space U+3000, which separates words as a
  // plain space does.
  const std::vector<std::pair<std::string, std::optional<std::string>>> links = {
      {"scan https://a.test/x?y=1 or http://b.test", "https://a.test/x?y=1"},
      {"(https://a.test/x)", std::nullopt},
      {"see https://a.test/x)", "https://a.test/x"},
      {"http://a.test/\"]'", "http://a.test/"},
      {"'http://a.test/'", std::nullopt},
      {"code data:image/png;base64,AAA= end", "data:image/png;base64,AAA="},
      {"HTTPS://a.test", std::nullopt},
      {"x\xe3\x80\x80https://a.test/\xe3\x80\x80y", "https://a.test/"},
      {"no link here", std::nullopt},
  };
  for (const auto& [text, link] : links) EXPECT_EQ(channels::find_qr_link(text), link) << text;
}

}  // namespace
}  // namespace tolvane
