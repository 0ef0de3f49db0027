/*
 * Drives the MiniMax sign-in against a local server: the flow asks for a user code, opens the
 * verification address, then polls until it gets tokens, a failure or the time limit. serve()
 * loads the server's script, run() goes through the flow and returns its result, and the handlers
 * record what they were sent. The tests then compare events, requests, written files and the
 * pauses noted by clock_. Handlers and tests share the script and the records under mu_.
 */
#include "signin/minimax_oauth.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "signin/signin_flow_fixture.hpp"
#include "support/call_command.hpp"
#include "support/test_files.hpp"

namespace tolvane::signin {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct PollAnswer {
  int status;
  std::string body;
};

// Answers the user-code request with the flow's own state (unless told otherwise) and the token
// polls from a script; remembers what it was sent.
class MiniMaxFlowTest : public testing::SigninFlowTest {
 protected:
  // Can be called again within a test: each call replaces the script and clears the poll records,
  // while the routes and the server are set up only once. The polls must hold at least one answer,
  // because the token handler always reads an entry.
  void serve(json code_extra, std::vector<PollAnswer> polls) {
    {
      std::lock_guard lock(mu_);
      // A test that passes {} hands over a null value. update() throws on anything but an object,
      // so an empty object takes its place.
      code_extra_ = code_extra.is_object() ? std::move(code_extra) : json::object();
      polls_ = std::move(polls);
      poll_count_ = 0;
      poll_requests_.clear();
    }
    if (started_) return;
    started_ = true;
    // Both regions get the same handlers under different prefixes, so code_path_ tells which one
    // the flow chose.
    for (const std::string prefix : {"/global", "/cn"}) {
      server_.server.Post(
          prefix + "/oauth/code", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            code_path_ = req.path;
            code_request_ = req.body;
            request_id_ = req.get_header_value("x-request-id");
            // The state is echoed from the request because the flow compares it with its own. A
            // test overrides it through code_extra_ to cause a mismatch.
            json answer = {{"user_code", "ABCD-1234"},
                           {"verification_uri", "https://minimax.example/verify?code=ABCD"},
                           {"state", req.get_param_value("state")}};
            answer.update(code_extra_);
            // A null in code_extra_ means that the field is to be left out: {"user_code", nullptr}
            // first overwrites the default and is then erased here. erase() returns the next
            // position, so the loop header must not advance as well.
            for (auto it = answer.begin(); it != answer.end();) {
              it = it->is_null() ? answer.erase(it) : std::next(it);
            }
            res.set_content(answer.dump(), "application/json");
          });
      server_.server.Post(
          prefix + "/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            poll_requests_.push_back(req.body);
            // Takes the answers in order and repeats the last one: three answers are read at 0, 1,
            // 2, 2 and so on. One pending answer is therefore enough for a flow that never gets
            // approval.
            const PollAnswer& a = polls_[std::min(polls_.size() - 1, poll_count_++)];
            res.status = a.status;
            res.set_content(a.body, "application/json");
          });
    }
    start_server();
  }
  Result<json> run(const std::string& region = "global") {
    return sign_in_with_minimax(region, app_, env_);
  }

  // Needed because httplib runs the handlers on its own threads. The tests read the records after
  // run() has returned, when the flow sends no more requests.
  std::mutex mu_;
  std::string code_path_;
  std::string code_request_;
  std::string request_id_;
  std::vector<std::string> poll_requests_;
  json code_extra_;
  std::vector<PollAnswer> polls_;
  size_t poll_count_ = 0;
  bool started_ = false;
};

const char* kSuccess =
    R"({"status":"success","access_token":"at","refresh_token":"rt","expired_in":1800000000000})";

// Takes the longest good path: two error answers that mean "keep polling", then the tokens, with a
// config in place that has parts to replace and parts to keep.
TEST_F(MiniMaxFlowTest, PendingPollsThenSuccessWriteProfilesAndConfig) {
  serve({{"interval", 5000}},
        {{400, R"({"error":"authorization_pending"})"},
         {400, R"({"error":"slow_down"})"},
         {200, R"({"status":"success","access_token":"at","refresh_token":"rt",
                   "expired_in":1800000000000,"resource_url":"api.minimaxi.com/anthropic/v1"})"}});
  // The plugin is listed twice to show that every copy goes. The other plugins, the workspace and
  // the other provider must survive.
  write_config(R"({"plugins":{"allow":["a","minimax-portal-auth","b","minimax-portal-auth"],
    "entries":{"minimax-portal-auth":{},"keep":{}}},
    "agents":{"defaults":{"model":{"primary":"x/y","fallbacks":["z"]},"workspace":"w"}},
    "models":{"providers":{"other":{"baseUrl":"u"}}}})");

  // The spaces around the region are ignored.
  auto answer = run(" cn ");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, json({{"ok", true}, {"provider", "minimax-portal"}, {"region", "cn"}}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"requesting_code", "browser_opened", "polling",
                                               "polling", "polling", "success"}));
  EXPECT_EQ(app_.events[1].second,
            json({{"provider", "minimax-portal"},
                  {"step", "browser_opened"},
                  {"userCode", "ABCD-1234"},
                  {"verificationUri", "https://minimax.example/verify?code=ABCD"}}));
  // One pause comes before each poll, the first included. slow_down does not lengthen the
  // interval: all three stay at 5000 ms.
  EXPECT_EQ(clock_.pauses(), (std::vector<std::chrono::milliseconds>{5000ms, 5000ms, 5000ms}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://minimax.example/verify?code=ABCD"}));

  EXPECT_EQ(code_path_, "/cn/oauth/code");
  EXPECT_EQ(request_id_.size(), 36u);
  EXPECT_TRUE(code_request_.starts_with(
      "response_type=code&client_id=5c1f0e2a-86d2-4d6e-8a17-2f6c9b0d4e51&scope=group_id%20profile"
      "%20model.completion&code_challenge="));
  ASSERT_EQ(poll_requests_.size(), 3u);
  // The verifier is made by the flow, so the body is compared only up to it.
  EXPECT_TRUE(poll_requests_[0].starts_with(
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Auser_code&client_id="
      "5c1f0e2a-86d2-4d6e-8a17-2f6c9b0d4e51&user_code=ABCD-1234&code_verifier="));

  json profile =
      json::parse(testing::read_file(openclaw_dir() / "agents/main/agent/auth-profiles.json"));
  // expired_in is stored unchanged as the expiry, as a point in time and not as a duration.
  EXPECT_EQ(profile["profiles"]["minimax-portal:default"], json({{"type", "oauth"},
                                                                 {"provider", "minimax-portal"},
                                                                 {"access", "at"},
                                                                 {"refresh", "rt"},
                                                                 {"expires", 1800000000000}}));
  std::string text = read_config();
  EXPECT_EQ(text.back(), '\n');
  json config = json::parse(text);
  EXPECT_EQ(config["plugins"]["allow"], json({"a", "b"}));
  EXPECT_EQ(config["plugins"]["entries"], json({{"keep", json::object()}}));
  // The old fallback "z" goes together with the old primary.
  EXPECT_EQ(config["agents"]["defaults"]["model"],
            json({{"primary", "minimax-portal/MiniMax-M2.7"}, {"fallbacks", json::array()}}));
  EXPECT_EQ(config["agents"]["defaults"]["workspace"], "w");
  EXPECT_EQ(config["models"]["providers"]["other"], json({{"baseUrl", "u"}}));
  json provider = config["models"]["providers"]["minimax-portal"];
  EXPECT_EQ(provider["baseUrl"], "https://api.minimaxi.com/anthropic");
  // A fixed word, not the access token, which is in the profile checked above.
  EXPECT_EQ(provider["apiKey"], "minimax-oauth");
  EXPECT_EQ(provider["models"][1]["id"], "MiniMax-M2.7-highspeed");
}

// Region names are case-sensitive, so "CN" falls back to global. The answer has no status, yet the
// two tokens alone count as success. A missing interval gives 2000 ms, and a missing expiry is
// stored as 0.
TEST_F(MiniMaxFlowTest, GlobalRegionDefaultsAndMissingExpiry) {
  serve({}, {{200, R"({"access_token":"only","refresh_token":"again"})"}});
  auto answer = run("CN");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ((*answer)["region"], "global");
  EXPECT_EQ(code_path_, "/global/oauth/code");
  EXPECT_EQ(clock_.pauses(), (std::vector<std::chrono::milliseconds>{2000ms}));
  json profile =
      json::parse(testing::read_file(openclaw_dir() / "agents/main/agent/auth-profiles.json"));
  EXPECT_EQ(profile["profiles"]["minimax-portal:default"]["refresh"], "again");
  EXPECT_EQ(profile["profiles"]["minimax-portal:default"]["expires"], 0);
  json config = json::parse(read_config());
  // Compares the whole document, so any extra key written to a new config would fail the test.
  EXPECT_EQ(config, json::parse(R"({"agents":{"defaults":{"model":{"fallbacks":[],
    "primary":"minimax-portal/MiniMax-M2.7"}}},"models":{"providers":{"minimax-portal":
    {"api":"anthropic-messages","apiKey":"minimax-oauth","authHeader":true,
     "baseUrl":")" + server_.url("/global") +
                                R"(/anthropic","models":[
     {"id":"MiniMax-M2.7","name":"MiniMax-M2.7"},
     {"id":"MiniMax-M2.7-highspeed","name":"MiniMax-M2.7-highspeed"}]}}}})"));
}

TEST_F(MiniMaxFlowTest, FailuresRejectWithTheirTextsAndWriteNothing) {
  struct Case {
    json code_extra;
    PollAnswer poll;
    std::string error;
  };
  // About 300 KB: enough levels that copying the parsed answer would run off the stack.
  const std::string deep = R"({"status":"success","access_token":"a","refresh_token":"r","x":)" +
                           std::string(150000, '[') + std::string(150000, ']') + "}";
  // The first two cases send the same deep answer with 200 and 400, since each status has its own
  // parse step and text. Empty or non-string tokens count as missing. The more specific text wins:
  // status_msg over the status, error_description over error. An answer with neither a known
  // status, tokens nor an error is reported as unrecognised.
  const Case cases[] = {
      {{}, {200, deep}, "MiniMax token poll parse failed: nesting deeper than 128 levels"},
      {{}, {400, deep}, "MiniMax token poll error parse failed: nesting deeper than 128 levels"},
      {{},
       {200, R"({"status":"success","access_token":"","refresh_token":"r"})"},
       "MiniMax OAuth: missing access_token"},
      {{}, {200, R"({"status":"success"})"}, "MiniMax OAuth: missing access_token"},
      {{},
       {200, R"({"access_token":"a","refresh_token":7})"},
       "MiniMax OAuth: missing refresh_token"},
      {{},
       {200, R"({"status":"success","access_token":"a","refresh_token":"r",
                 "resource_url":"http://evil.example:8080/v1"})"},
       "MiniMax OAuth: resource_url is not an https address"},
      {{{"user_code", nullptr}}, {200, kSuccess}, "MiniMax OAuth: missing user_code"},
      {{{"verification_uri", 7}}, {200, kSuccess}, "MiniMax OAuth: missing verification_uri"},
      {{{"state", "other"}}, {200, kSuccess}, "MiniMax OAuth: state mismatch"},
      {{}, {200, R"({"status":"failed","base_resp":{"status_msg":"denied"}})"}, "denied"},
      {{}, {200, R"({"status":"failed"})"}, "failed"},
      {{}, {400, R"({"error":"access_denied"})"}, "access_denied"},
      {{}, {400, R"({"error":"x","error_description":"why"})"}, "why"},
      {{}, {200, R"({"hello":1})"}, "MiniMax token poll returned unrecognised response"},
  };
  // All cases share one server and one directory, so each failure must leave nothing behind for
  // the checks of the next case to hold.
  for (const Case& c : cases) {
    serve(c.code_extra, {c.poll});
    auto answer = run();
    ASSERT_FALSE(answer.ok()) << c.error;
    EXPECT_EQ(answer.message(), c.error);
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_FALSE(std::filesystem::exists(openclaw_dir() / "agents"));
  }
}

// Adds its own route instead of calling serve(), and so has to start the server itself, after the
// route is in place.
TEST_F(MiniMaxFlowTest, UnparsableAnswersNameTheirStep) {
  server_.server.Post("/global/oauth/code", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>", "text/html");
  });
  start_server();
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.message().starts_with("MiniMax OAuth code response parse failed: "))
      << answer.message();

  // No route exists at this address, so the server answers 404. The poll reports that as an Error
  // and not as "still pending", which would keep a flow polling.
  EXPECT_TRUE(std::holds_alternative<Error>(minimax_poll_token(server_.url("/nowhere"), "c", "v")));
  auto status = minimax_request_user_code(server_.url("/nowhere"), "c", "s");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.message().starts_with("MiniMax OAuth code request failed: "));
}

// The pauses add up to the limit of 600000 ms: after 400000 only 200000 are left, so the second
// pause is cut to that instead of lasting a full interval.
TEST_F(MiniMaxFlowTest, NoApprovalTimesOutWithoutWaitingPastTheLimit) {
  serve({{"interval", 400000}}, {{400, R"({"error":"authorization_pending"})"}});
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "MiniMax OAuth timed out before user approved access.");
  EXPECT_EQ(clock_.pauses(), (std::vector<std::chrono::milliseconds>{400000ms, 200000ms}));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

// The fake sign-in server is plain http on 127.0.0.1, so a resource address there is taken.
TEST_F(MiniMaxFlowTest, ALoopbackResourceUrlIsTakenFromALoopbackServer) {
  serve({}, {{200, R"({"status":"success","access_token":"a","refresh_token":"r",
                       "resource_url":"http://127.0.0.1:9/v1"})"}});
  ASSERT_TRUE(run().ok());
  // "/v1" is replaced by "/anthropic", while scheme and port stay as given.
  EXPECT_EQ(json::parse(read_config())["models"]["providers"]["minimax-portal"]["baseUrl"],
            "http://127.0.0.1:9/anthropic");
}

// An address with another scheme is not opened, but that does not fail the flow: polling goes on
// and the sign-in succeeds.
TEST_F(MiniMaxFlowTest, OnlyWebAddressesReachTheBrowser) {
  serve({{"verification_uri", "file:///etc/passwd"}}, {{200, kSuccess}});
  ASSERT_TRUE(run().ok());
  EXPECT_TRUE(opened_.empty());
}

// Profiles are written before the config is patched, so a config that can't be patched fails the
// sign-in with the profile already stored. The config file must stay as it was, byte for byte.
TEST_F(MiniMaxFlowTest, ModelsNotAnObjectLeavesTheConfigButKeepsProfiles) {
  serve({}, {{200, kSuccess}});
  write_config(R"({"models":"text"})");
  auto answer = run();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.message(), "models is not an object");
  EXPECT_EQ(read_config(), R"({"models":"text"})");
  EXPECT_TRUE(std::filesystem::exists(openclaw_dir() / "agents/main/agent/auth-profiles.json"));
}

// Goes through the command table instead of run(). The missing argument is refused before the flow
// reports any step.
TEST_F(MiniMaxFlowTest, TheCommandRefusesAMissingRegion) {
  auto answer = testing::call_command("run_minimax_oauth", json::object(), app_);
  EXPECT_FALSE(answer.ok());
  EXPECT_TRUE(app_.events.empty());
}

}  // namespace
}  // namespace tolvane::signin
