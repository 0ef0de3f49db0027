/*
 * Gives sign-in flow tests their surroundings: browser opens are recorded, service addresses point
 * at a local server, and progress events can be read back as step names. SetUp wires env_ for each
 * test; a test that needs HTTP then calls start_server(), and TearDown undoes it.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "signin/signin_env.hpp"
#include "support/env.hpp"
#include "support/fake_app.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"
#include "support/gateway_home.hpp"

namespace tolvane::testing {

// A temporary HOME, a fake MiniMax server for both regions and a clock that moves only when the
// flow sleeps.
class SigninFlowTest : public GatewayHomeTest {
 protected:
  void SetUp() override {
    GatewayHomeTest::SetUp();
    // Success is returned without opening a browser, so a test finds the address in opened_.
    env_.open_url = [this](const std::string& url) {
      opened_.push_back(url);
      return Status();
    };
    env_.clock = &clock_;
  }
  void TearDown() override {
    server_.stop();
    // Does nothing when start_server() was not called, since the optional is then empty.
    services_.reset();
    GatewayHomeTest::TearDown();
  }
  void start_server() {
    server_.start();
    services_.emplace([&](platform::AppPaths& paths) {
      paths.overrides.insert_or_assign("TOLVANE_MINIMAX_OAUTH_URL", server_.url("/global"));
      paths.overrides.insert_or_assign("TOLVANE_MINIMAX_CN_OAUTH_URL", server_.url("/cn"));
      paths.overrides.insert_or_assign("TOLVANE_OPENAI_OAUTH_URL", server_.url());
    });
  }
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    std::lock_guard lock(app_.mu);
    for (const auto& [name, payload] : app_.events) {
      EXPECT_EQ(name, "tolvane-oauth-progress");
      // An event without a step adds an empty string, so the result keeps one entry per event.
      out.push_back(payload.value("step", ""));
    }
    return out;
  }

  std::optional<ScopedAppPaths> services_;
  FakeHttpServer server_;
  FakeApp app_;
  signin::SigninEnv env_;
  FakeClock clock_;
  std::vector<std::string> opened_;
};

}  // namespace tolvane::testing
