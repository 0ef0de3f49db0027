/*
 * Checks the commands and helpers that inspect, clean up and remove channel plugin folders and
 * their entries in openclaw.json. Tests build a folder tree and a config file in the temporary
 * home, run one step, and then compare the answer with what is left on disk. Refusals are tested
 * as carefully as removals: a broken file, an unsupported channel name or a running tool must
 * leave folders and config as they were.
 */
#include "channels/plugin_checks.hpp"

#include <gtest/gtest.h>

#include "channels/channels_home.hpp"
#include "gateway/gateway_files_lock.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

class PluginChecksTest : public testing::ChannelsHomeTest {
 protected:
  fs::path extensions() const { return openclaw_dir() / "extensions"; }
  fs::path lark_dir() const { return extensions() / "openclaw-lark"; }
};

TEST_F(PluginChecksTest, APluginCountsAsInstalledWhenItsFolderHoldsAnything) {
  const fs::path weixin = extensions() / "openclaw-weixin";
  auto installed = [&](const char* channel) {
    return call("check_channel_plugin_installed", {{"channel", channel}});
  };
  EXPECT_EQ(installed("wechat"), json({{"ok", true},
                                       {"channel", "wechat"},
                                       {"pluginId", "openclaw-weixin"},
                                       {"installed", false}}));
  // A plain file under the plugin's name and, below, an empty folder both count as not installed.
  // Only a folder with something in it does.
  write_file(weixin, "not a folder");
  EXPECT_EQ(installed("wechat")["installed"], false);
  fs::remove(weixin);
  fs::create_directories(weixin);
  EXPECT_EQ(installed("wechat")["installed"], false);
  write_file(weixin / "package.json", "{}");
  EXPECT_EQ(installed("wechat")["installed"], true);

  // An empty subfolder is already content; the check does not look for a particular file.
  fs::create_directories(extensions() / "wecom-openclaw-plugin" / "dist");
  EXPECT_EQ(installed("wecom"), json({{"ok", true},
                                      {"channel", "wecom"},
                                      {"pluginId", "wecom-openclaw-plugin"},
                                      {"installed", true}}));
  // Names are matched with their case, and feishu is refused too, so this command does not answer
  // for that channel.
  for (const char* other : {"WeChat", "feishu", ""}) {
    EXPECT_EQ(installed(other),
              json({{"ok", false}, {"error", std::string("不支持检查安装状态的渠道: ") + other}}));
  }
}

TEST_F(PluginChecksTest, CleanupRemovesEveryResidueEntryAndFolder) {
  // The path entries try three things: letter case is ignored, the plugin name may stand in the
  // middle of a path, and an entry that is not text is kept. The other plugin and the slack
  // channel are there to show that neighbours survive.
  write_config(R"({
    "channels": {"feishu": {"appId": "a"}, "slack": {"enabled": true}},
    "plugins": {
      "allow": ["feishu", "openclaw-lark"],
      "entries": {"feishu": {"enabled": true}, "openclaw-lark": {}, "other": {}},
      "installs": {"openclaw-lark": {"source": "npm"}},
      "load": {"paths": ["/x/extensions/OpenClaw-LARK", "/x/extensions/other", 5,
                         "/y/openclaw-lark/dist"]}
    }
  })");
  write_file(lark_dir() / "package.json", "{}");
  write_file(extensions() / "feishu" / "index.js", "");
  write_file(extensions() / "openclaw-weixin" / "index.js", "");

  json answer = call("cleanup_channel_residue", {{"channel", "feishu"}});
  ASSERT_EQ(answer["ok"], true) << answer;
  // Json arrays compare in order, so this also fixes the sequence in which removals are reported.
  // Both matching load paths share one entry.
  EXPECT_EQ(answer["removed"],
            json({"channels.feishu", "plugins.entries.feishu", "plugins.entries.openclaw-lark",
                  "plugins.installs.openclaw-lark", "plugins.load.paths[*openclaw-lark*]"}));
  EXPECT_EQ(answer["removedDirs"], json({lark_dir().string(), (extensions() / "feishu").string()}));
  ASSERT_EQ(channel_copies().size(), 1u);
  EXPECT_EQ(answer["backupPath"], channel_copies()[0].string());
  // The allow list keeps both names even though their entries are gone, and installs stays behind
  // as an empty object.
  EXPECT_EQ(config(), json::parse(R"({
    "channels": {"slack": {"enabled": true}},
    "plugins": {
      "allow": ["feishu", "openclaw-lark"],
      "entries": {"other": {}},
      "installs": {},
      "load": {"paths": ["/x/extensions/other", 5]}
    }
  })"));
  EXPECT_FALSE(fs::exists(lark_dir()));
  EXPECT_FALSE(fs::exists(extensions() / "feishu"));
  EXPECT_TRUE(fs::exists(extensions() / "openclaw-weixin" / "index.js"));
}

TEST_F(PluginChecksTest, CleanupWithNothingToCleanLeavesTheFileAlone) {
  json answer = call("cleanup_channel_residue", {{"channel", "feishu"}});
  EXPECT_EQ(answer, json({{"ok", true},
                          {"channel", "feishu"},
                          {"removed", json::array()},
                          {"removedDirs", json::array()},
                          {"backupPath", nullptr}}));
  // A clean-up with no config file must not create one.
  EXPECT_FALSE(fs::exists(config_path()));

  // Both values have the wrong shape, text where an object and a list belong, so the names in them
  // are not treated as residue.
  const std::string before = R"({"plugins":{"entries":"feishu","load":{"paths":"openclaw-lark"}}})";
  write_config(before);
  answer = call("cleanup_channel_residue", {{"channel", "feishu"}});
  EXPECT_EQ(answer["removed"], json::array());
  // The copy is taken even when nothing turns out to need removing.
  ASSERT_EQ(channel_copies().size(), 1u);
  EXPECT_EQ(answer["backupPath"], channel_copies()[0].string());
  // The compact text is unchanged, which shows the file was not written again: the same data
  // indented would differ.
  EXPECT_EQ(read_config(), before);
}

TEST_F(PluginChecksTest, CleanupRefusalsLeaveTheFile) {
  // Includes a byte order mark before valid json and an object that is never closed. Neither is
  // repaired, and no copy is made of a file that is refused.
  for (const std::string& before :
       {std::string(), std::string("\xEF\xBB\xBF{}"), std::string("{")}) {
    write_config(before);
    EXPECT_EQ(call("cleanup_channel_residue", {{"channel", "feishu"}}),
              json({{"ok", false}, {"error", "openclaw.json 无法解析为 JSON，已中止清理"}}));
    EXPECT_EQ(read_config(), before);
    EXPECT_TRUE(channel_copies().empty());
  }
  write_config(R"({"channels":{"feishu":{}}})");
  write_file(lark_dir() / "package.json", "{}");
  // The config is valid here, so the refusal comes from the capital letter in the channel name
  // alone.
  EXPECT_EQ(call("cleanup_channel_residue", {{"channel", "Feishu"}}),
            json({{"ok", false}, {"error", "不支持清理残留的渠道: Feishu"}}));
  EXPECT_EQ(read_config(), R"({"channels":{"feishu":{}}})");
  EXPECT_TRUE(fs::exists(lark_dir()));
  // The loop above left no copies, so this one was made by the refused call: the backup is taken
  // before the channel name is turned down.
  EXPECT_EQ(channel_copies().size(), 1u);
}

// A plugin install holds the files for its whole run; a clean-up then must not pull its folder
// away.
TEST_F(PluginChecksTest, CleanupWaitsForNoToolRunAndTouchesNothingDuringOne) {
  write_config(R"({"channels":{"feishu":{}}})");
  write_file(lark_dir() / "package.json", "{}");
  {
    // Held until the end of this block. The clean-up answers at once with the busy text naming the
    // command, instead of waiting for the hold to end.
    auto tool = hold_gateway_files_for_tool("openclaw plugins install");
    EXPECT_EQ(
        call("cleanup_channel_residue", {{"channel", "feishu"}}),
        json({{"ok", false}, {"error", gateway_files_busy_text("openclaw plugins install")}}));
  }
  EXPECT_TRUE(fs::exists(lark_dir() / "package.json"));
  EXPECT_EQ(read_config(), R"({"channels":{"feishu":{}}})");
  EXPECT_TRUE(channel_copies().empty());
}

// A residue "folder" that is a link goes itself; what it points at is not the plugin's.
TEST_F(PluginChecksTest, CleanupNeverFollowsALinkedFolder) {
  const fs::path elsewhere = root_ / "elsewhere";
  write_file(elsewhere / "precious.txt", "keep");
  fs::create_directories(extensions());
  // The link takes the place of the plugin folder, so a removal that followed it would delete
  // precious.txt.
  fs::create_directory_symlink(elsewhere, extensions() / "feishu");
  json answer = call("cleanup_channel_residue", {{"channel", "feishu"}});
  EXPECT_EQ(answer["removedDirs"], json({(extensions() / "feishu").string()}));
  // symlink_status looks at the link itself; a plain exists() follows it and would also report
  // false for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions() / "feishu")));
  EXPECT_EQ(testing::read_file(elsewhere / "precious.txt"), "keep");
}

// A path matches whatever its letter case, but the argument itself must be text: an object or a
// list is not searched for the name inside it.
TEST(LarkPluginMention, OnlyTextsNamingThePluginMatch) {
  EXPECT_TRUE(mentions_lark_plugin("/home/u/.openclaw/extensions/OpenClaw-Lark"));
  EXPECT_TRUE(mentions_lark_plugin("openclaw-lark"));
  EXPECT_FALSE(mentions_lark_plugin("/extensions/openclaw-larx"));
  EXPECT_FALSE(mentions_lark_plugin(json{{"path", "openclaw-lark"}}));
  EXPECT_FALSE(mentions_lark_plugin(json::array({"openclaw-lark"})));
  EXPECT_FALSE(mentions_lark_plugin(5));
}

TEST_F(PluginChecksTest, ALarkPluginFolderIsCompleteWithAVersionAndItsModules) {
  struct Case {
    const char* package_json;  // nullptr: none
    bool node_modules;
    std::optional<std::string> version;
  };
  // Only the first row is complete. The others each lack one thing: the modules folder, a version
  // that is text, a version at all, readable json, or the file.
  const Case cases[] = {
      {R"({"version":"2026.3.1"})", true, "2026.3.1"},
      {R"({"version":"2026.3.1"})", false, std::nullopt},
      {R"({"version":7})", true, std::nullopt},
      {R"({"name":"openclaw-lark"})", true, std::nullopt},
      {"{", true, std::nullopt},
      {nullptr, true, std::nullopt},
  };
  // With no folder at all there is no version, and the removal succeeds while reporting that it
  // removed nothing.
  EXPECT_EQ(installed_lark_plugin_version(), std::nullopt);
  auto removed = remove_incomplete_lark_plugin_dir();
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(*removed);

  for (const Case& c : cases) {
    // A complete folder survives its round, so the next case has to start by deleting it.
    fs::remove_all(lark_dir());
    fs::create_directories(lark_dir());
    if (c.package_json != nullptr) write_file(lark_dir() / "package.json", c.package_json);
    if (c.node_modules) fs::create_directories(lark_dir() / "node_modules" / "x");
    const std::string shown = c.package_json ? c.package_json : "(none)";
    EXPECT_EQ(installed_lark_plugin_version(), c.version) << shown;
    removed = remove_incomplete_lark_plugin_dir();
    ASSERT_TRUE(removed.ok()) << removed.message();
    // The two helpers must agree: a folder is removed exactly when no version was found for it.
    EXPECT_EQ(*removed, !c.version) << shown;
    EXPECT_EQ(fs::exists(lark_dir()), c.version.has_value()) << shown;
  }
}

}  // namespace
}  // namespace tolvane::channels
