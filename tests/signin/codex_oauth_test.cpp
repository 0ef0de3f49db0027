#include "signin/codex_oauth.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.hpp"
#include "models/model_config.hpp"
#include "models/providers_patch.hpp"
#include "signin/oauth_common.hpp"
#include "signin/signin_flow_fixture.hpp"
#include "support/env.hpp"
#include "support/test_files.hpp"
#include "support/test_ports.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Visit {
  int status = 0;
  std::string body;
};

// A fake token endpoint and a "browser" that follows the authorize URL by calling the callback
// server with queries built from the URL's state.
class CodexFlowTest : public testing::SigninFlowTest {
 protected:
  void SetUp() override {
    SigninFlowTest::SetUp();
    port_ = testing::unused_port();
    options_.port = port_;
    server_.server.Post("/oauth/token",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          std::lock_guard lock(mu_);
                          token_requests_.push_back(req.body);
                          res.set_content(token_answer_, "application/json");
                        });
    start_server();
    env_.open_url = [this](const std::string& url) {
      opened_.push_back(url);
      std::string state = url.substr(url.find("&state=") + 7);
      state = state.substr(0, state.find('&'));
      browser_ = std::thread([this, state] {
        httplib::Client client("127.0.0.1", port_);
        for (const std::string& query : redirects_) {
          std::string q = query;
          if (auto at = q.find("{state}"); at != std::string::npos) q.replace(at, 7, state);
          auto res = client.Get("/auth/callback" + q);
          std::lock_guard lock(mu_);
          visits_.push_back(res ? Visit{res->status, res->body} : Visit{});
        }
      });
      return Status();
    };
  }
  void TearDown() override {
    if (browser_.joinable()) browser_.join();
    SigninFlowTest::TearDown();
  }
  Result<json> run() {
    auto answer =
        sign_in_with_openai_codex(app_, env_,
                                  {.providers_patch_locked = models::write_providers_patch_locked,
                                   .model_config_locked = models::write_model_config_locked},
                                  options_);
    if (browser_.joinable()) browser_.join();
    return answer;
  }
  json profiles(const std::string& agent = "main") {
    return json::parse(
        testing::read_file(openclaw_dir() / "agents" / agent / "agent" / "auth-profiles.json"));
  }

  uint16_t port_ = 0;
  CodexOptions options_;
  std::mutex mu_;
  std::string token_answer_;
  std::vector<std::string> token_requests_;
  std::vector<std::string> redirects_;
  std::vector<Visit> visits_;
  std::thread browser_;
};

std::string token_with_account(const std::string& account) {
  json claims = {{"https://api.openai.com/auth", {{"chatgpt_account_id", account}}}};
  return "eyJhbGciOiJub25lIn0." + base64url_encode(claims.dump()) + ".sig";
}

TEST_F(CodexFlowTest, WrongStateIsRefusedThenTheCodeSignsIn) {
  const std::string access = token_with_account("acct-42");
  token_answer_ = json{
      {"access_token", access},
      {"refresh_token", "rt"},
      {"expires_in", 1.5},
      {"id_token",
       "ignored"}}.dump();
  redirects_ = {"?state=wrong&code=c0", "?code=the%20code&state={state}"};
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

  EXPECT_EQ(steps(), (std::vector<std::string>{"browser_opening", "waiting_callback",
                                               "exchanging_code", "success"}));
  EXPECT_EQ(app_.events[0].second["authUrl"], opened_.at(0));
  const std::string redirect =
      "http%3A%2F%2Flocalhost%3A" + std::to_string(port_) + "%2Fauth%2Fcallback";
  EXPECT_TRUE(opened_[0].starts_with(server_.url() +
                                     "/oauth/authorize?response_type=code&client_id="
                                     "app_Rt9wQz4LbN2xKd6VmP3sGy8T&redirect_uri=" +
                                     redirect +
                                     "&scope=openid%20profile%20email%20offline_access"
                                     "&code_challenge="))
      << opened_[0];
  EXPECT_TRUE(opened_[0].ends_with(
      "&id_token_add_organizations=true&codex_cli_simplified_flow=true&originator=codex_cli_rs"));
  ASSERT_EQ(token_requests_.size(), 1u);
  EXPECT_TRUE(token_requests_[0].starts_with(
      "grant_type=authorization_code&client_id=app_Rt9wQz4LbN2xKd6VmP3sGy8T&code=the%20code"
      "&code_verifier="));
  EXPECT_TRUE(token_requests_[0].ends_with("&redirect_uri=" + redirect));

  for (const char* agent : {"a", "b"}) {
    json doc = profiles(agent);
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
  EXPECT_EQ(config["agents"]["defaults"]["model"],
            json({{"primary", "openai/codex-mini-latest"}, {"fallbacks", {"z"}}}));
  // The providers patch writes the default agent's models.json.
  json models =
      json::parse(testing::read_file(openclaw_dir() / "agents" / "main" / "agent" / "models.json"));
  EXPECT_EQ(models["providers"]["openai"]["api"], "openai-responses");
  EXPECT_EQ(models["providers"]["openai"]["baseUrl"], "https://api.openai.com/v1");
}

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

TEST_F(CodexFlowTest, NoRedirectTimesOutAndFreesThePort) {
  options_.callback_limit = 50ms;
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(),
            "OpenAI Codex OAuth timed out (5 min). The browser did not redirect back.");
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket probe(ioc);
  boost::system::error_code ec;
  probe.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_}, ec);
  EXPECT_TRUE(ec) << "the callback server still accepts connections";
}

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
