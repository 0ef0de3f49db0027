// The pinned gateway tool, offline, as the peer of the channel commands: a plugin it installs
// from a folder is the one the WeChat check sees, and it accepts what the channel writers leave.
#include <gtest/gtest.h>

#include "channels/channels_home.hpp"
#include "channels/feishu_config.hpp"
#include "support/pinned_openclaw.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_pinned_openclaw;
using testing::ToolRun;
using testing::write_file;

// Puts files written by the app in front of the real gateway program, and the program's own
// results in front of the app. One test installs a folder plugin with the tool and asks the app's
// check about it, before and after. The other lets the app's writers fill the config and has the
// tool validate it. Both sides meet in the "home" folder under the scratch root. Without the
// pinned tool, set-up skips the test before the base fixture prepares anything.
class RealToolChannelsTest : public testing::ChannelsHomeTest {
 protected:
  void SetUp() override {
    if (!testing::pinned_openclaw_present()) {
      GTEST_SKIP() << "the pinned gateway is not installed in .cache/gateway";
    }
    ChannelsHomeTest::SetUp();
  }
};

TEST_F(RealToolChannelsTest, APluginInstalledFromAFolderCountsAsTheWeChatPlugin) {
  const fs::path source = root_ / "stand-in";
  write_file(source / "package.json", R"({"name":"openclaw-weixin","version":"1.0.0",
      "type":"module","main":"index.js","openclaw":{"extensions":["./index.js"]}})");
  write_file(source / "openclaw.plugin.json", R"({"id":"openclaw-weixin",
      "configSchema":{"type":"object","additionalProperties":false,"properties":{}}})");
  write_file(source / "index.js", "export default function register() {}\n");
  // The answer must be false first, so that the later true can only come from the install.
  EXPECT_EQ(call("check_channel_plugin_installed", {{"channel", "wechat"}})["installed"], false);

  // The command is one string, so the quotes keep the folder a single word.
  ToolRun install =
      run_pinned_openclaw(root_ / "home", "plugins install '" + source.string() + "'");
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(call("check_channel_plugin_installed", {{"channel", "wechat"}}),
            json({{"ok", true},
                  {"channel", "wechat"},
                  {"pluginId", "openclaw-weixin"},
                  {"installed", true}}));
}

TEST_F(RealToolChannelsTest, TheToolAcceptsWhatTheChannelWritersLeave) {
  // Starts from a small local config, which the writers then add to.
  write_config(R"({"gateway":{"mode":"local","port":18789}})");
  json slack = call("write_channel_config", {{"channelKey", "slack"},
                                             {"payload",
                                              {{"enabled", true},
                                               {"mode", "socket"},
                                               {"botToken", "xoxb-fake"},
                                               {"appToken", "xapp-fake"}}}});
  ASSERT_EQ(slack["ok"], true) << slack;
  json feishu = call("configure_feishu_plugin",
                     {{"appId", "cli_fake"}, {"appSecret", "fake-secret"}, {"domain", "feishu"}});
  ASSERT_EQ(feishu["ok"], true) << feishu;

  ToolRun validate = run_pinned_openclaw(root_ / "home", "config validate");
  EXPECT_EQ(validate.status, 0) << validate.output;
  // A zero exit alone does not pass: the tool must also say that it found the config valid.
  EXPECT_NE(validate.output.find("Config valid"), std::string::npos) << validate.output;

  // Called directly, since this path also takes the "ou_fake" value. It goes over the feishu entry
  // just written, changing the domain to lark, and the merged file must validate again.
  auto registered = apply_feishu_channel_config({"cli_fake", "fake-secret", "lark"},
                                                std::string("ou_fake"), FilesWait::Always);
  ASSERT_TRUE(registered.ok()) << registered.message();
  validate = run_pinned_openclaw(root_ / "home", "config validate");
  EXPECT_EQ(validate.status, 0) << validate.output;
}

}  // namespace
}  // namespace tolvane::channels
