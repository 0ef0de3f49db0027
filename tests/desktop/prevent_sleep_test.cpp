/*
 * Sends the prevent-sleep commands to a fake inhibitor and checks that the reported flag follows
 * what the system accepted, not what was asked. PREVENT_SLEEP_ENABLED outlives a fixture, so it is
 * cleared before and after each case.
 */
#include "desktop/prevent_sleep.hpp"

#include <gtest/gtest.h>

#include "support/call_command.hpp"
#include "support/facility_fakes.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

using testing::FakeSleepInhibitor;

class PreventSleep : public ::testing::Test {
 protected:
  void SetUp() override {
    PREVENT_SLEEP_ENABLED = false;
    platform::set_sleep_inhibitor_for_tests(&inhibitor_);
  }
  void TearDown() override {
    // Withdrawn here, while inhibitor_ still exists.
    platform::set_sleep_inhibitor_for_tests(nullptr);
    PREVENT_SLEEP_ENABLED = false;
  }

  Result<nlohmann::json> set(bool enabled) {
    return testing::call_command("set_prevent_sleep_enabled", {{"enabled", enabled}}, app_);
  }
  nlohmann::json get() {
    return *testing::call_command("get_prevent_sleep_enabled", nlohmann::json::object(), app_);
  }

  FakeSleepInhibitor inhibitor_;
  testing::FakeApp app_;
};

TEST_F(PreventSleep, FollowsEachAcceptedRequest) {
  EXPECT_EQ(get(), false);
  for (bool enabled : {true, true, false, false, true}) {
    auto answer = set(enabled);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(get(), enabled);
  }
  // Repeats reach the inhibitor too: a request equal to the current state is not filtered out.
  EXPECT_EQ(inhibitor_.requests, (std::vector<bool>{true, true, false, false, true}));
}

TEST_F(PreventSleep, ARefusalKeepsTheEarlierState) {
  ASSERT_TRUE(set(true));
  inhibitor_.refuse = true;
  // The refused true matches the current state, so only the error shows that it was not accepted.
  for (bool enabled : {false, true}) {
    auto answer = set(enabled);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.message(), "SetThreadExecutionState failed");
    EXPECT_EQ(get(), true);
  }
}

}  // namespace
}  // namespace tolvane
