/*
 * Plays complete Feishu app registrations against a local HTTP server that gives scripted answers.
 * A Script says what the server replies to init, begin and poll requests; run() wires the flow to
 * that server, a fake clock and a fake app, drives it to its end, and returns an Outcome with the
 * answer, events, pauses, request bodies and written credentials. Tests then check the Outcome,
 * with one helper holding the rule that a flow ends in exactly one channel:done that agrees with
 * the answer.
 */
#include "channels/feishu_registration.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "support/fake_app.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"

namespace tolvane::channels {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the fake accounts service answers: {status, body} per request, the last one repeated.
using Answers = std::vector<std::pair<int, std::string>>;

// The defaults carry a flow through init and begin, with a 2 second poll interval and a 60 second
// lifetime, so a test replaces only the step it is about.
struct Script {
  Answers init = {{200, R"({"supported_auth_methods":["client_secret"]})"}};
  Answers begin = {{200, R"({"verification_uri_complete":"https://open.test/r?a=1",)"
                         R"("device_code":"dc","interval":2,"expire_in":60})"}};
  // A test whose flow reaches polling must fill the list for that tenant: for an empty list size()
  // - 1 wraps round and the at() in run() throws.
  Answers feishu_polls;
  Answers lark_polls;
  // Delay before a request is answered. It has to exceed the 1 second request timeout set in run()
  // to make the client give up.
  int hang_seconds = 0;
};

struct Outcome {
  json answer;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<FeishuAppCredentials> written;
  std::vector<std::string> feishu_bodies;
  int lark_polls = 0;

  std::vector<json> named(const std::string& event) const {
    std::vector<json> out;
    for (const auto& [name, payload] : events) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }
};

// Returns only after the io loop and the pool have both finished, so callers can read the Outcome
// without locking.
Outcome run(Script script, Status apply_result = {}) {
  std::mutex mu;
  std::map<std::string, size_t> served;
  Outcome outcome;
  testing::FakeHttpServer http;
  http.server.Post(R"(/(feishu|lark)/oauth/v1/app/registration)",
                   [&](const httplib::Request& req, httplib::Response& res) {
                     // Sleeps before the lock is taken, so a delayed request does not hold up
                     // another handler.
                     if (script.hang_seconds > 0)
                       std::this_thread::sleep_for(1s * script.hang_seconds);
                     const std::string tenant = req.matches[1];
                     const std::string action = req.get_param_value("action");
                     // Handlers run on the server's own threads, and the counters and recorded
                     // bodies are shared between them.
                     std::lock_guard lock(mu);
                     if (tenant == "feishu") outcome.feishu_bodies.push_back(req.body);
                     if (tenant == "lark") ++outcome.lark_polls;
                     // init and begin replies are the same for both tenants; only polls are chosen
                     // by tenant.
                     const Answers& answers = action == "init"    ? script.init
                                              : action == "begin" ? script.begin
                                              : tenant == "lark"  ? script.lark_polls
                                                                  : script.feishu_polls;
                     // Counted per tenant and action, so the first Lark poll gets the first Lark
                     // answer however many Feishu polls came before it.
                     const size_t n = served[tenant + action]++;
                     // With two scripted answers, requests 0, 1 and 2 read indexes 0, 1 and 1.
                     const auto& [status, body] = answers.at(std::min(n, answers.size() - 1));
                     res.status = status;
                     res.set_content(body, "application/json");
                   });
  http.start();

  testing::FakeApp app;
  testing::FakeClock clock;
  boost::asio::io_context io;
  // While a blocking job runs on the pool the io queue can be empty, and without this guard
  // io.run() would return before the flow had answered.
  auto guard = boost::asio::make_work_guard(io);
  boost::asio::thread_pool pool(1);
  std::promise<json> answer;
  RegistrationSetup setup{
      .app = app,
      .io = io.get_executor(),
      .blocking = [&pool](std::function<void()> job) { boost::asio::post(pool, std::move(job)); },
      .feishu_base = http.url("/feishu"),
      .lark_base = http.url("/lark"),
      .request_timeout = 1s,
      .clock = clock,
      .pause =
          [&](std::chrono::milliseconds pause, std::function<void()> then) {
            // The pause is taken on the fake clock, which records its length, and the continuation
            // is posted rather than called so that a long polling loop does not grow the stack.
            clock.sleep(pause);
            boost::asio::post(io, std::move(then));
          },
      .apply_config =
          [&](const FeishuAppCredentials& c) {
            outcome.written.push_back(c);
            return apply_result;
          },
  };
  run_feishu_app_registration(setup, "fid", "1.2.3", [&](json a) {
    // A second answer would make set_value throw, so a flow that answers twice cannot pass
    // unnoticed.
    answer.set_value(std::move(a));
    guard.reset();
  });
  // After the guard is released the loop still works off what is queued, so an event emitted from
  // a handler queued behind the answer is recorded too.
  io.run();
  pool.join();
  outcome.answer = answer.get_future().get();
  outcome.events = app.events;
  outcome.pauses = clock.pauses();
  return outcome;
}

// The done event must also be the last event of the flow. A failed ASSERT here leaves only this
// helper, and the calling test goes on.
void expect_one_done_matching_answer(const Outcome& o) {
  const auto done = o.named("channel:done");
  ASSERT_EQ(done.size(), 1u) << o.answer.dump();
  EXPECT_EQ(o.events.back().first, "channel:done");
  EXPECT_EQ(done[0]["flowId"], "fid");
  EXPECT_EQ(done[0]["ok"], o.answer["ok"]);
  // On success neither side has an error, and both lookups fall back to null and compare equal.
  EXPECT_EQ(done[0].value("error", json()), o.answer.value("error", json()));
}

TEST(FeishuRegistration, LarkTenantSwitchesOnceAndWritesLarkWithoutTheSecretAnywhere) {
  Script script;
  script.begin = {{200, R"({"verification_uri_complete":"https://open.test/r?a=1",)"
                        R"("device_code":"dc","interval":0})"}};
  // This poll names the tenant brand but carries no credentials, so the flow has to go on polling
  // at the other base address.
  script.feishu_polls = {{200, R"({"user_info":{"tenant_brand":"lark"}})"}};
  // A 400 status with authorization_pending means keep waiting, not failure; the body decides, not
  // the status.
  script.lark_polls = {{400, R"({"error":"authorization_pending"})"},
                       {200, R"({"client_id":"cli","client_secret":"s3cr3t-value",)"
                             R"("user_info":{"tenant_brand":"lark","open_id":"ou_1"}})"}};
  const Outcome o = run(script);
  EXPECT_EQ(o.answer,
            (json{{"ok", true}, {"skippedInstall", true}, {"installedVersion", "1.2.3"}}));
  expect_one_done_matching_answer(o);
  // The event leaves out installedVersion, which only the caller's answer carries.
  EXPECT_EQ(o.named("channel:done")[0],
            (json{{"flowId", "fid"}, {"ok", true}, {"skippedInstall", true}}));
  std::vector<std::string> lines;
  for (const auto& l : o.named("channel:line")) lines.push_back(l["line"]);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "已检测到本地飞书插件 v1.2.3，跳过重复安装，直接开始扫码配置…",
                       "请使用飞书扫码完成机器人配置…",
                       "检测到 Lark 国际版租户，已切换到 Lark 域名继续获取配置…",
                       "已获取并写入飞书机器人配置，请重启 Gateway 使其生效。"}));
  EXPECT_EQ(
      o.named("channel:qr"),
      (std::vector<json>{{{"flowId", "fid"}, {"url", "https://open.test/r?a=1&from=onboard"}}}));
  ASSERT_EQ(o.written.size(), 1u);
  EXPECT_EQ(o.written[0].app_id, "cli");
  EXPECT_EQ(o.written[0].app_secret, "s3cr3t-value");
  EXPECT_EQ(o.written[0].domain, "lark");
  EXPECT_EQ(o.written[0].open_id, "ou_1");
  // Interval 0 would hammer the service: the one pause is the floor of a second.
  EXPECT_EQ(o.pauses, (std::vector<std::chrono::milliseconds>{1s}));
  EXPECT_EQ(o.lark_polls, 2);
  // One init, one begin and one poll: after the switch no further request goes to the Feishu
  // address.
  ASSERT_EQ(o.feishu_bodies.size(), 3u);
  EXPECT_EQ(o.feishu_bodies[0], "action=init");
  EXPECT_EQ(
      o.feishu_bodies[1],
      "action=begin&archetype=PersonalAgent&auth_method=client_secret&request_user_info=open_id");
  EXPECT_EQ(o.feishu_bodies[2], "action=poll&device_code=dc");
  // The secret may reach only the config writer, so the payloads of all events are searched, and
  // the answer after them.
  for (const auto& [name, payload] : o.events) {
    EXPECT_EQ(payload.dump().find("s3cr3t"), std::string::npos) << name;
  }
  EXPECT_EQ(o.answer.dump().find("s3cr3t"), std::string::npos);
}

TEST(FeishuRegistration, EachEndingEmitsOneDoneWithItsText) {
  auto with_begin = [](std::string begin) {
    Script s;
    s.begin = {{200, std::move(begin)}};
    return s;
  };
  auto with_polls = [](Answers polls) {
    Script s;
    s.feishu_polls = std::move(polls);
    return s;
  };
  struct Case {
    std::string name;
    Script script;
    std::string error;
    std::vector<std::chrono::milliseconds> pauses;
  };
  Script no_method;
  // The methods must come as a list; a bare string with the right text counts as unsupported.
  no_method.init = {{200, R"({"supported_auth_methods":"client_secret"})"}};
  // Neither a fractional interval nor a negative lifetime is accepted, so the defaults apply: the
  // expected 120 pauses of 5 seconds add up to 600 seconds before the timeout.
  Script no_defaults = with_polls({{200, "{}"}});
  no_defaults.begin = {
      {200,
       R"({"verification_uri_complete":"x","device_code":"d","interval":2.5,"expire_in":-1})"}};
  // Each slow_down adds 5 seconds to the interval for good: from 2 it grows to 7, 12 and 17, and
  // the sum of 36 stays inside the 60 second lifetime. A description that is not text, such as 7,
  // is dropped from the message. A denial on the first poll expects no pauses, so the first poll
  // is sent without waiting.
  const std::vector<Case> cases = {
      {"no client_secret method", no_method, "当前飞书环境不支持 client_secret 授权流程", {}},
      {"no link",
       with_begin(R"({"device_code":"d"})"),
       "飞书返回结果缺少 verification_uri_complete",
       {}},
      {"no device code",
       with_begin(R"({"verification_uri_complete":"x"})"),
       "飞书返回结果缺少 device_code",
       {}},
      {"denied", with_polls({{200, R"({"error":"access_denied"})"}}), "用户取消了飞书扫码授权", {}},
      {"expired",
       with_polls({{200, R"({"error":"expired_token"})"}}),
       "飞书扫码会话已过期，请重试",
       {}},
      {"other with description",
       with_polls({{500, R"({"error":"boom","error_description":"why"})"}}),
       "飞书配置失败：boom (why)",
       {}},
      {"other alone",
       with_polls({{200, R"({"error":"boom","error_description":7})"}}),
       "飞书配置失败：boom",
       {}},
      {"slow down thrice",
       with_polls({{200, R"({"error":"slow_down"})"},
                   {200, R"({"error":"slow_down"})"},
                   {200, R"({"error":"slow_down"})"},
                   {200, R"({"error":"access_denied"})"}}),
       "用户取消了飞书扫码授权",
       {7s, 12s, 17s}},
      {"defaults then timeout", no_defaults, "飞书扫码超时，请重试",
       std::vector<std::chrono::milliseconds>(120, 5s)},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.script);
    EXPECT_EQ(o.answer, (json{{"ok", false}, {"error", c.error}})) << c.name;
    expect_one_done_matching_answer(o);
    EXPECT_EQ(o.pauses, c.pauses) << c.name;
    EXPECT_TRUE(o.written.empty()) << c.name;
  }
}

TEST(FeishuRegistration, RequestAndWriteFailuresEndTheFlowOnce) {
  Script not_json;
  not_json.feishu_polls = {{200, "<html>"}};
  Script hung;
  // Three seconds against a request timeout of one, so the first request already fails.
  hung.hang_seconds = 3;
  for (const Script& script : {not_json, hung}) {
    const Outcome o = run(script);
    EXPECT_EQ(o.answer["ok"], false);
    // The wording depends on the parser or the HTTP client, so only its presence is checked.
    EXPECT_FALSE(o.answer.value("error", "").empty());
    expect_one_done_matching_answer(o);
  }
  Script ok;
  ok.feishu_polls = {{200, R"({"client_id":"a","client_secret":"b"})"}};
  // The writer is called once and its error text becomes the flow's error unchanged; the write is
  // not tried again.
  const Outcome o = run(ok, make_error("写入失败"));
  EXPECT_EQ(o.answer, (json{{"ok", false}, {"error", "写入失败"}}));
  expect_one_done_matching_answer(o);
  ASSERT_EQ(o.written.size(), 1u);
  // With no user_info in the poll answer, the domain falls back to feishu and no operator is
  // known.
  EXPECT_EQ(o.written[0].domain, "feishu");
  EXPECT_EQ(o.written[0].open_id, std::nullopt);
}

TEST(FeishuRegistration, OnboardPairFollowsTheQueryInNormalForm) {
  // The pair joins an existing query with "&" and starts one with "?" otherwise. Scheme and host
  // come out in lower case, and text that does not parse as a URL is returned untouched.
  EXPECT_EQ(onboard_link("https://open.test/r?a=1&b=2"),
            "https://open.test/r?a=1&b=2&from=onboard");
  EXPECT_EQ(onboard_link("HTTPS://Open.Test/r"), "https://open.test/r?from=onboard");
  EXPECT_EQ(onboard_link("not a url"), "not a url");
}

}  // namespace
}  // namespace tolvane::channels
