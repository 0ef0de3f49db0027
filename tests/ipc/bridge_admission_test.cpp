/*
 * Checks which page origins may call a command, using a bridge built from the application's own
 * configuration and command table. refusal() returns nothing for an admitted origin and a message
 * for a refused one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "ipc/bridge.hpp"
#include "support/fake_app.hpp"

namespace tolvane {
namespace {

class BridgeAdmission : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = config::build_app_config();
    ASSERT_TRUE(built.ok()) << built.message();
    config_.emplace(std::move(built).value());
    bridge_.emplace(config_->permissions, command_table(), Executors{}, app_, [] {});
  }

  // The bridge is built from the configuration's permissions and the fake app, so it is declared
  // after both and destroyed before them.
  std::optional<config::AppConfig> config_;
  testing::FakeApp app_;
  std::optional<Bridge> bridge_;
};

// Decided on the Origin alone, so a refused frame's body is never read.
TEST_F(BridgeAdmission, OriginIsJudgedWithoutTheBody) {
  // The first entry is a call with no origin, the second the literal text "null". The port is
  // refused because no loopback port has been set.
  const std::optional<std::string> foreign[] = {std::nullopt, "null", "http://127.0.0.1:34127",
                                                "http://localhost:34127"};
  for (const auto& origin : foreign) {
    auto refused = bridge_->refusal("set_autostart_enabled", origin);
    ASSERT_TRUE(refused.has_value()) << origin.value_or("<none>");
    EXPECT_NE(refused->find("not allowed"), std::string::npos) << *refused;
  }
  EXPECT_EQ(bridge_->refusal("set_autostart_enabled", "tolvane://localhost"), std::nullopt);
}

TEST_F(BridgeAdmission, LoopbackOriginCountsOnlyWhileItsServerServes) {
  const std::string origin = "http://127.0.0.1:34127";
  bridge_->set_loopback_port(34127);
  EXPECT_EQ(bridge_->refusal("set_autostart_enabled", origin), std::nullopt);
  // Clearing the port must withdraw the admission at once.
  bridge_->set_loopback_port(std::nullopt);
  EXPECT_TRUE(bridge_->refusal("set_autostart_enabled", origin).has_value());
}

}  // namespace
}  // namespace tolvane
