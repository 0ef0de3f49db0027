/*
 * Runs the whole Codex sign-in against a local token endpoint and a scripted browser, then checks
 * the events, the requests sent and the files written. A test fills the script members
 * (token_answer_, redirects_, sometimes starts_ or before_callback_) and calls run(), which blocks
 * until the flow ends. When the flow opens the browser, a thread starts that visits the start
 * address and then the callback address. What the browser recorded is read only after run() has
 * joined that thread. The plain tests at the end cover the account id in a token and the choice of
 * callback port.
 */
#include "signin/codex_oauth.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "ipc/runtime.hpp"
#include "signin/codex_callback.hpp"
#include "signin/oauth_common.hpp"
#include "signin/signin_flow_fixture.hpp"
#include "support/env.hpp"
#include "support/stranger.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Status 0 marks a visit that got no HTTP answer, because a real answer carries a three-digit
// code.
struct Visit {
  int status = 0;
  std::string body;
};

// A fake token endpoint, the app's I/O runtime, and a "browser" that opens the start address
// over IPv6 as a browser reaching localhost may, takes the state from the authorize address it
// is sent on to, then calls the callback server with queries built from that state.
class CodexFlowTest : public testing::SigninFlowTest {
 protected:
  void SetUp() override {
    SigninFlowTest::SetUp();
    // The flow's options and the scripted browser share this one port, which is how play_browser()
    // finds the callback server that the flow opens.
    port_ = testing::unused_port();
    options_.port = port_;
    options_.io = runtime_.executors().io;
    // A browser that never gets through fails the test instead of holding it for minutes.
    options_.callback_limit = 20s;
    // httplib runs this handler on a thread of its own, hence the lock. No status is set, so the
    // scripted body goes out as a 200.
    server_.server.Post("/oauth/token",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(mu_);
                          token_requests_.push_back(req.body);
                          res.set_content(token_answer_, "application/json");
                        });
    // The route is added first, so that no request can reach a server that lacks it.
    start_server();
    (void)command_table();  // installs the models area's writers
    // The visits run on their own thread so that this call returns at once and the flow can go on
    // to wait for its callback. The url is captured by copy, as the reference ends with the call.
    // Assigning to a std::thread that is still joinable ends the program, so each run must join
    // browser_ before the next one opens it.
    env_.open_url = [this](const std::string& url) {
      opened_.push_back(url);
      browser_ = std::thread([this, url] { play_browser(url); });
      return Status();
    };
  }
  // The thread uses members of this fixture, so it has to finish before anything is torn down.
  // Destroying a joinable std::thread would also end the program.
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    SigninFlowTest::TearDown();
  }
  // Plays one browser session in a fixed order: starts_ visits to the start address, the
  // before_callback_ hook, then one callback request for each entry of redirects_. The order
  // matters because the state is known only from the redirect that the start address answers with.
  void play_browser(const std::string& start_url) {
    const httplib::Headers host = {{"Host", "localhost:" + std::to_string(port_)}};
    const std::string start_path = start_url.substr(start_url.find("/start/"));
    for (int i = 0; i < starts_; ++i) {
      auto [visit, location] = get_start(start_path);
      // Taken after the visit, so the lock is not held while waiting for the network.
      std::lock_guard lock(mu_);
      starts_seen_.push_back(visit);
      if (visit.status == 302) authorize_ = location;
    }
    // "&state=" has 7 characters, so "...&state=abc&originator=x" yields "abc". If state came
    // last, find() would return npos and the rest would be kept whole. Without a 302 the address
    // is empty and so is the state.
    std::string state;
    if (auto at = authorize_.find("&state="); at != std::string::npos) {
      state = authorize_.substr(at + 7);
      state = state.substr(0, state.find('&'));
    }
    if (before_callback_) before_callback_(state, start_path);
    // The callbacks go over IPv4 while the start address is visited over IPv6, so a complete
    // sign-in needs the server on both loopback addresses.
    httplib::Client client("127.0.0.1", port_);
    for (const std::string& query : redirects_) {
      std::string q = query;
      // With state "abc", "?state={state}&code=c" is sent as "?state=abc&code=c". A query without
      // the placeholder goes out unchanged, which is how a test sends a wrong state.
      if (auto at = q.find("{state}"); at != std::string::npos) q.replace(at, 7, state);
      auto res = client.Get("/auth/callback" + q, host);
      std::lock_guard lock(mu_);
      // A failed request is recorded too, so that visits_[i] belongs to redirects_[i].
      visits_.push_back(res ? Visit{res->status, res->body} : Visit{});
    }
  }
  // Over IPv6 with Beast: httplib decodes the Location header it reads.
  std::pair<Visit, std::string> get_start(const std::string& target) {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    // Each step runs only while ec is clear, so the first failure leads to the empty result. The
    // overloads that throw are avoided because an exception leaving the browser thread would end
    // the whole test program.
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::address_v6::loopback(), port_}, ec);
    // 11 is Beast's notation for HTTP/1.1, which requires the Host header set next.
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "localhost:" + std::to_string(port_));
    if (!ec) http::write(socket, request, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!ec) http::read(socket, buffer, response, ec);
    if (ec) return {};
    // The redirect is not followed. Location is handed back as sent, still percent-encoded, and is
    // empty if the answer has none.
    return {Visit{static_cast<int>(response.result_int()), response.body()},
            std::string(response[http::field::location])};
  }
  // The flow can end while the browser is still busy, for example after a reused start address.
  // Joining here lets the tests read visits_, starts_seen_ and authorize_ without the lock, and
  // leaves browser_ free for another run.
  Result<json> run() {
    auto answer = run_openai_codex_oauth(app_, env_, installed_codex_config_writers(), options_);
    if (browser_.joinable()) browser_.join();
    return answer;
  }
  json profiles(const std::string& agent = "main") {
    return json::parse(
        testing::read_file(openclaw_dir() / "agents" / agent / "agent" / "auth-profiles.json"));
  }

  // options_.io comes from this runtime. Members are destroyed in reverse order, so the runtime
  // has to stay declared before options_ to outlive it.
  Runtime runtime_;
  uint16_t port_ = 0;
  CodexOptions options_;
  // Guards what the browser thread and the server handler write while a flow runs: the token
  // requests, both lists of visits and authorize_.
  std::mutex mu_;
  std::string token_answer_;
  std::vector<std::string> token_requests_;
  // How often the browser opens the start address: 0 for a browser that does nothing, 2 for a
  // reused address.
  int starts_ = 1;
  std::vector<Visit> starts_seen_;
  std::string authorize_;
  // Runs between the start address and the callbacks, with the state and the start path.
  std::function<void(const std::string&, const std::string&)> before_callback_;
  // Callback queries in the order they are sent, with "{state}" standing for the flow's real
  // state.
  std::vector<std::string> redirects_;
  std::vector<Visit> visits_;
  std::thread browser_;
};

// Builds a token of three parts joined by dots. Only the middle part, the base64url-encoded
// claims, depends on the account; the outer two are fixed text.
std::string token_with_account(const std::string& account) {
  json claims = {{"https://api.openai.com/auth", {{"chatgpt_account_id", account}}}};
  return "eyJhbGciOiJub25lIn0." + base64url_encode(claims.dump()) + ".sig";
}

// A callback with the wrong state gets a 400 but leaves the flow waiting, so the right one that
// follows can still complete the sign-in.
TEST_F(CodexFlowTest, WrongStateIsRefusedThenTheCodeSignsIn) {
  const std::string access = token_with_account("acct-42");
  token_answer_ = json{
      {"access_token", access},
      {"refresh_token", "rt"},
      {"expires_in", 1.5},
      {"id_token",
       "ignored"}}.dump();
  // The encoded space must show up in the token request as "the%20code" again, neither raw nor
  // encoded twice.
  redirects_ = {"?state=wrong&code=c0", "?code=the%20code&state={state}"};
  // Two agents exist and "main" does not, so the test can tell that every existing agent gets the
  // profile. The config starts with a model and a fallback to show which of them the sign-in
  // replaces.
  std::filesystem::create_directories(openclaw_dir() / "agents" / "a");
  std::filesystem::create_directories(openclaw_dir() / "agents" / "b");
  write_config(R"({"agents":{"defaults":{"model":{"primary":"x/y","fallbacks":["z"]}}}})");

  auto answer = run();
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, json({{"ok", true}, {"provider", "openai-codex"}}));
  ASSERT_EQ(visits_.size(), 2u);
  EXPECT_EQ(visits_[0].status, 400);
  EXPECT_EQ(visits_[0].body, "State mismatch");
  EXPECT_EQ(visits_[1].status, 200);
  EXPECT_NE(visits_[1].body.find("Return to Tolvane to continue."), std::string::npos);

  // The refused callback adds no step of its own.
  EXPECT_EQ(steps(), (std::vector<std::string>{"browser_opening", "waiting_callback",
                                               "exchanging_code", "success"}));
  // The browser's arguments, which every user can list, carry only the one-time start address.
  ASSERT_EQ(opened_.size(), 1u);
  const std::string start = "http://localhost:" + std::to_string(port_) + "/start/";
  EXPECT_TRUE(opened_[0].starts_with(start)) << opened_[0];
  // The search starts behind the prefix, so it covers just the one-time part; one of these
  // characters there would mean that query parameters went along.
  EXPECT_EQ(opened_[0].find_first_of("?&=", start.size()), std::string::npos) << opened_[0];
  ASSERT_EQ(starts_seen_.size(), 1u);
  EXPECT_EQ(starts_seen_[0].status, 302);
  // The app must be told exactly the address that the browser is redirected to, which is why
  // get_start() keeps the header undecoded.
  EXPECT_EQ(app_.events[0].second["authUrl"], authorize_);
  // OAuth wants the same redirect_uri in the authorize address and in the token request, so both
  // are checked against this one string.
  const std::string redirect =
      "http%3A%2F%2Flocalhost%3A" + std::to_string(port_) + "%2Fauth%2Fcallback";
  EXPECT_TRUE(authorize_.starts_with(server_.url() +
                                     "/oauth/authorize?response_type=code&client_id="
                                     "app_Rt9wQz4LbN2xKd6VmP3sGy8T&redirect_uri=" +
                                     redirect +
                                     "&scope=openid%20profile%20email%20offline_access"
                                     "&code_challenge="))
      << authorize_;
  // The challenge and the state lie between the two checked pieces. The flow makes them itself, so
  // the test can't know their values.
  EXPECT_TRUE(authorize_.ends_with(
      "&id_token_add_organizations=true&codex_cli_simplified_flow=true&originator=codex_cli_rs"));
  ASSERT_EQ(token_requests_.size(), 1u);
  EXPECT_TRUE(token_requests_[0].starts_with(
      "grant_type=authorization_code&client_id=app_Rt9wQz4LbN2xKd6VmP3sGy8T&code=the%20code"
      "&code_verifier="));
  EXPECT_TRUE(token_requests_[0].ends_with("&redirect_uri=" + redirect));

  for (const char* agent : {"a", "b"}) {
    json doc = profiles(agent);
    // The expected expiry is one hour (3'600'000 ms) after 1'700'000'000'000, so an expires_in of
    // 1.5 is not taken as a second and a half.
    EXPECT_EQ(doc["profiles"]["openai-codex:default"],
              json({{"type", "oauth"},
                    {"provider", "openai-codex"},
                    {"access", access},
                    {"refresh", "rt"},
                    {"expires", 1'700'000'000'000 + 3'600'000},
                    {"accountId", "acct-42"}}));
    EXPECT_EQ(doc["lastGood"]["openai-codex"], "openai-codex:default");
  }
  json config = json::parse(read_config());
  // Only the primary model changes; the fallback "z" stays.
  EXPECT_EQ(config["agents"]["defaults"]["model"],
            json({{"primary", "openai/codex-mini-latest"}, {"fallbacks", {"z"}}}));
  // The providers patch writes the default agent's models.json.
  json models =
      json::parse(testing::read_file(openclaw_dir() / "agents" / "main" / "agent" / "models.json"));
  EXPECT_EQ(models["providers"]["openai"]["api"], "openai-responses");
  EXPECT_EQ(models["providers"]["openai"]["baseUrl"], "https://api.openai.com/v1");
}

// Unlike a wrong state, the right state without a code is final: the browser gets a 400, the flow
// fails with its own shorter text, and no token is requested.
TEST_F(CodexFlowTest, RightStateWithoutCodeEndsTheFlow) {
  redirects_ = {"?state={state}"};
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "Missing code");
  ASSERT_EQ(visits_.size(), 1u);
  EXPECT_EQ(visits_[0].status, 400);
  EXPECT_EQ(visits_[0].body, "Missing authorization code");
  EXPECT_TRUE(token_requests_.empty());
}

// The first visit is redirected, the second gets 410 and ends the flow. The callback sent
// afterwards has the right state and a code, yet must not lead to a token request.
TEST_F(CodexFlowTest, ASecondUseOfTheStartAddressEndsTheFlow) {
  starts_ = 2;
  redirects_ = {"?state={state}&code=late"};
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), kCodexStartReused);
  ASSERT_EQ(starts_seen_.size(), 2u);
  EXPECT_EQ(starts_seen_[0].status, 302);
  EXPECT_EQ(starts_seen_[1].status, 410);
  EXPECT_TRUE(token_requests_.empty());
}

// With no start visits and no redirects the browser thread does nothing, so only the limit can end
// the flow. The text says 5 min even though the limit here is 50 ms.
TEST_F(CodexFlowTest, NoRedirectTimesOutAndFreesThePort) {
  options_.callback_limit = 50ms;
  starts_ = 0;
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(),
            "OpenAI Codex OAuth timed out (5 min). The browser did not redirect back.");
  boost::asio::io_context ioc;
  for (const auto& address :
       {boost::asio::ip::make_address("127.0.0.1"), boost::asio::ip::make_address("::1")}) {
    boost::asio::ip::tcp::socket probe(ioc);
    boost::system::error_code ec;
    probe.connect({address, port_}, ec);
    // An error is the wanted result: connecting must fail on both addresses once the flow has
    // given up.
    EXPECT_TRUE(ec) << "the callback server still accepts connections on " << address;
  }
}

// The check has to cover both address families, as a browser may resolve localhost to either one.
// The test is skipped where no second user is available.
TEST_F(CodexFlowTest, AnotherUsersListenerOnEitherLoopbackAddressRefusesTheSignIn) {
  std::string why;
  auto stranger = testing::stranger_user(why);
  if (!stranger) GTEST_SKIP() << why;
  for (int family : {AF_INET6, AF_INET}) {
    testing::StrangerProcess child(*stranger, [&](int channel) {
      testing::stranger_say(channel, testing::stranger_listen(family, port_) >= 0 ? 1 : 0);
      // Waiting here keeps the process alive, and with it the listening socket, while run() looks
      // at the port.
      testing::stranger_hear(channel);
      return 0;
    });
    // Hearing 1 proves that the listener is in place before the sign-in starts.
    ASSERT_EQ(child.hear(), 1) << "the other user could not listen; family " << family;
    auto answer = run();
    ASSERT_FALSE(answer.ok()) << family;
    EXPECT_EQ(answer.message(),
              "OpenAI Codex sign-in refused: another user's program listens on "
              "port " +
                  std::to_string(port_) +
                  " of this computer's loopback address and could receive the "
                  "sign-in. Close that program, or set "
                  "TOLVANE_CODEX_CALLBACK_PORT, and try again.");
    // The refusal comes before the browser is opened and before the app hears of any step.
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(app_.events.empty());
  }
}

// The hook runs after the real browser has used the start address and before it delivers its code,
// when both the address and the state are valid knowledge to misuse. The local variables can be
// captured by reference because run() joins the browser thread before it returns.
TEST_F(CodexFlowTest, AnotherUsersConnectionsGetNothingAndLeaveTheFlowAlone) {
  std::string why;
  auto stranger = testing::stranger_user(why);
  if (!stranger) GTEST_SKIP() << why;
  // This access token has no claims part and the answer no expires_in, and the sign-in still
  // succeeds.
  token_answer_ = R"({"access_token":"a","refresh_token":"r"})";
  redirects_ = {"?state={state}&code=the-code"};
  std::vector<long> got;
  // Another user who read the start address and the state tries both, on both addresses: a
  // second start would end the flow, a code would be exchanged.
  before_callback_ = [&](const std::string& state, const std::string& start_path) {
    const std::string host = "\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n";
    const std::string take = "GET " + start_path + " HTTP/1.1" + host;
    const std::string deliver =
        "GET /auth/callback?state=" + state + "&code=stranger-code HTTP/1.1" + host;
    testing::StrangerProcess child(*stranger, [&](int channel) {
      for (int family : {AF_INET, AF_INET6}) {
        for (const std::string* request : {&take, &deliver}) {
          testing::stranger_say(channel,
                                testing::stranger_request(family, port_, request->c_str(), 10000));
        }
      }
      return 0;
    });
    // Two families times two requests make four results. -3 stands for a child that reported
    // nothing, which keeps it apart from the other outcomes.
    for (int i = 0; i < 4; ++i) got.push_back(child.hear().value_or(-3));
  };
  auto answer = run();
  ASSERT_TRUE(answer.ok()) << answer.message();
  // Closed without a byte of answer (-1 would be a refused connection, -2 one left open).
  EXPECT_EQ(got, (std::vector<long>{0, 0, 0, 0}));
  ASSERT_EQ(visits_.size(), 1u);
  EXPECT_EQ(visits_[0].status, 200);
  // Exactly one exchange, carrying the browser's own code, shows that the other user's code was
  // not used.
  ASSERT_EQ(token_requests_.size(), 1u);
  EXPECT_NE(token_requests_[0].find("&code=the-code&"), std::string::npos) << token_requests_[0];
}

// The port is held by the test's own user here, so the failure is the general one and not the
// refusal for another user's listener. The system's reason follows the dash and is left unchecked.
TEST_F(CodexFlowTest, ATakenPortFailsAtOnceWithoutEvents) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address_v4("127.0.0.1"), port_});
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.message().starts_with(
      "Cannot start OpenAI Codex callback server on :" + std::to_string(port_) + " \u2014 "))
      << answer.message();
  EXPECT_TRUE(app_.events.empty());
  EXPECT_TRUE(opened_.empty());
}

TEST_F(CodexFlowTest, TokenAnswersWithoutTokensChangeNoFile) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"access_token":"a"})",
       "OpenAI Codex: missing refresh_token (requires ChatGPT Plus/Codex subscription)"},
      {R"({"refresh_token":"r","access_token":5})", "OpenAI Codex: missing access_token"},
  };
  // Each pass is a complete flow on the same port, so it also needs the previous one to have
  // released it. The second case shows that a token which is not a string counts as missing.
  for (const auto& [body, error] : cases) {
    token_answer_ = body;
    redirects_ = {"?state={state}&code=c"};
    auto answer = run();
    ASSERT_FALSE(answer.ok()) << body;
    EXPECT_EQ(answer.message(), error);
    EXPECT_FALSE(std::filesystem::exists(openclaw_dir() / "agents"));
    EXPECT_FALSE(std::filesystem::exists(config_path()));
  }
  token_answer_ = "not json";
  redirects_ = {"?state={state}&code=c"};
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.message().starts_with("OpenAI Codex token response parse failed: "));
}

// Input of the wrong form gives nullopt instead of an exception: two or four parts, a middle part
// that is not base64url, claims without the account, and JSON that is not an object.
TEST(CodexTokens, AccountIdOnlyFromAThreePartTokenWithTheClaim) {
  EXPECT_EQ(codex_account_id_from_token(token_with_account("acc")), "acc");
  EXPECT_EQ(codex_account_id_from_token("a.b"), std::nullopt);
  EXPECT_EQ(codex_account_id_from_token(token_with_account("acc") + ".d"), std::nullopt);
  EXPECT_EQ(codex_account_id_from_token("x.!!!.y"), std::nullopt);
  EXPECT_EQ(codex_account_id_from_token("x." + base64url_encode(R"({"sub":"1"})") + ".y"),
            std::nullopt);
  EXPECT_EQ(codex_account_id_from_token("x." + base64url_encode("[1]") + ".y"), std::nullopt);
}

TEST(CodexCallbackPort, TheOverrideTakesOnlyAPortNumber) {
  struct Case {
    std::optional<std::string_view> value;
    uint16_t port;
  };
  // 1 and 65535 are the outermost accepted values, 0 and 65536 the first refused ones. The whole
  // text must be digits, so a sign, a leading space or a trailing letter refuses it, as does a
  // number too large for the type. Each refusal gives the default 1455.
  for (const Case& c :
       {Case{"23456", 23456}, Case{"1", 1}, Case{"65535", 65535}, Case{std::nullopt, 1455},
        Case{"", 1455}, Case{"0", 1455}, Case{"65536", 1455}, Case{"99999999999", 1455},
        Case{"-5", 1455}, Case{" 80", 1455}, Case{"80x", 1455}}) {
    EXPECT_EQ(codex_callback_port_from(c.value), c.port) << c.value.value_or("(unset)");
  }
  testing::ScopedAppPaths moved("TOLVANE_CODEX_CALLBACK_PORT", "23457");
  EXPECT_EQ(codex_callback_port(), 23457);
}

}  // namespace
}  // namespace tolvane::signin
