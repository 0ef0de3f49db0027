#include "signin/codex_callback.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace tolvane::signin {
namespace {

class CodexCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.expected_state = "s1";
    state_.sender = [this](Result<std::string> value) {
      ++sent_;
      last_ = value.ok() ? *value : "error: " + value.message();
    };
  }
  CodexCallbackState state_;
  int sent_ = 0;
  std::string last_;
};

TEST_F(CodexCallbackTest, RouterAnswers) {
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", "/other?state=s1&code=c", 404, "Not Found"},
      {"POST", "/auth/callback?state=s1&code=c", 405, "Method Not Allowed"},
      {"GET", "/auth/callback", 400, "State mismatch"},
      {"GET", "/auth/callback?state=s2&code=c", 400, "State mismatch"},
      {"GET", "/auth/callback?state=s1&code=%zz", 400, nullptr},
      {"GET", "/auth/callback?state=s1&code=%C3", 400, nullptr},
      {"GET", "/auth/callback?state=s1&code=a%00b", 400, nullptr},
  };
  for (const Case& c : cases) {
    CallbackReply reply = route_codex_request(c.method, c.target, state_);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  EXPECT_EQ(sent_, 0);
}

TEST_F(CodexCallbackTest, OnlyTheFirstUsableRedirectIsHandedOver) {
  CallbackReply first = route_codex_request("HEAD", "/auth/callback?state=s1&code=a+b%2Fc", state_);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.content_type, "text/html; charset=utf-8");
  EXPECT_NE(first.body.find("<title>Authentication successful</title>"), std::string::npos);
  CallbackReply second = route_codex_request("GET", "/auth/callback?code=z&state=s1", state_);
  EXPECT_EQ(second.status, 200u);
  EXPECT_EQ(sent_, 1);
  EXPECT_EQ(last_, "a b/c");
}

TEST_F(CodexCallbackTest, MissingCodeIsSentAsTheFlowsError) {
  CallbackReply reply = route_codex_request("GET", "/auth/callback?state=s1", state_);
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "Missing authorization code");
  EXPECT_EQ(last_, "error: Missing code");
}

}  // namespace
}  // namespace tolvane::signin
