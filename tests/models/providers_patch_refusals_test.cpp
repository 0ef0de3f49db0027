/*
 * Checks what a providers patch leaves behind when it stops early, and which permissions its files
 * get when it succeeds. Bad roots, bad JSON, bad entries and bad agent folders must stop the call
 * before anything is written. The later failures show the order of the writes: models.json, then
 * auth-profiles.json, then openclaw.json. What was already written stays, and the answer reports
 * the copies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "providers_patch_fixture.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Writing into `{}` would drop what such a file holds: refused like text that is not JSON.
TEST_F(ProvidersPatchTest, RootsThatAreNotObjectsAreRefused) {
  // Each row spoils one of the three files. An empty auth means that the file is not created at
  // all.
  const struct {
    std::string config;
    std::string models;
    std::string auth;
    std::string error;
  } cases[] = {
      {"[1,2,3]", "{}", "", "当前 openclaw.json 不是 JSON 对象，已中止写入"},
      {"{}", "[1,2,3]", "", "代理 models.json 不是 JSON 对象，已中止写入"},
      {"{}", "{}", "[]",
       "代理 auth-profiles.json 不是 JSON 对象，请用编辑器修正后再试（本次未写入 models / "
       "openclaw）"},
  };
  for (const auto& c : cases) {
    // Starts each row from nothing, or the auth file of an earlier row would still be there.
    fs::remove_all(openclaw_dir());
    write_config(c.config);
    write_file(models_path(), c.models);
    if (!c.auth.empty()) write_file(auth_path(), c.auth);
    // The key makes the patch concern auth-profiles.json as well, so the row that spoils that file
    // is reached.
    json answer = patch({{"p", {{"baseUrl", "u"}, {"apiKey", "sk-1"}}}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error);
    EXPECT_EQ(read_config(), c.config);
    EXPECT_EQ(read_file(models_path()), c.models);
    if (!c.auth.empty()) {
      EXPECT_EQ(read_file(auth_path()), c.auth);
    }
    if (c.config != "{}") {
      EXPECT_FALSE(answer.contains("backupPath"));
    }
  }
}

// Every refusal comes before the first copy: a refused call leaves the three files and no copy.
TEST_F(ProvidersPatchTest, RefusalsBeforeAnyWriteMakeNoCopy) {
  struct Case {
    std::string config;
    std::string models;
    std::string auth;
    json patch;
    // Only a beginning, because the models.json error goes on with the parser's own message.
    std::string error_start;
    bool models_copy;
  };
  // The first row spoils both openclaw.json and models.json and expects the openclaw.json text, so
  // that file is checked first. In the fourth row the valid entry a must not be written either,
  // since p is refused. An auth of " " is a file that is not JSON, unlike "", which means no file.
  const Case cases[] = {
      {"",
       "",
       "",
       {{"p", json::object()}},
       "当前 openclaw.json 无法解析为 JSON，已中止写入",
       false},
      {"{}",
       "{\"providers\":",
       "",
       {{"p", json::object()}},
       "代理 models.json 无法解析：[json.exception",
       true},
      {"{}", "{}", "", {{"p", 5}}, "provider「p」的合并内容无效", true},
      {"{}", "{}", "", {{"a", json::object()}, {"p", "x"}}, "provider「p」的合并内容无效", true},
      {"{}",
       "{}",
       " ",
       {{"p", json::object()}},
       "代理 auth-profiles.json 不是合法 JSON，请用编辑器修正后再试（本次未写入 models / "
       "openclaw）",
       true},
      {"{}",
       "{}",
       "{\"a\":\"\xFF\"}",
       {{"p", json::object()}},
       "读取代理 auth-profiles.json 失败：stream did not contain valid UTF-8",
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(openclaw_dir());
    write_config(c.config);
    write_file(models_path(), c.models);
    if (!c.auth.empty()) write_file(auth_path(), c.auth);
    json answer = patch(c.patch);
    EXPECT_EQ(answer.size(), 2u) << answer;  // ok and error, no copy paths
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(c.error_start)) << answer["error"];
    EXPECT_EQ(other_files(), std::vector<std::string>{"agents"});
    EXPECT_EQ(copies_of(models_path()), std::vector<std::string>{});
    EXPECT_EQ(copies_of(auth_path()), std::vector<std::string>{});
    EXPECT_EQ(read_file(models_path()), c.models);
    EXPECT_EQ(read_config(), c.config);
  }
}

TEST_F(ProvidersPatchTest, UnsafeAndSymlinkedAgentsAreRefusedBeforeAnyWrite) {
  // With this id the agent's folder would be agents/../agent, which lies outside agents.
  write_config(R"({"agents":{"list":[{"id":"..","default":true}]}})");
  json unsafe = patch({{"p", {{"apiKey", "k-1"}}}});
  EXPECT_EQ(unsafe, (json{{"ok", false}, {"error", "无效的 agent id"}}));
  EXPECT_EQ(copies_of(config_path()), std::vector<std::string>{});

  write_config("{}");
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Creates the parent only, leaving the last part of the path free to be the link.
  fs::create_directories(agent_dir().parent_path());
  fs::create_directory_symlink(elsewhere, agent_dir());
  json linked = patch({{"p", {{"apiKey", "k-1"}}}});
  EXPECT_EQ(linked["error"], "拒绝使用符号链接的代理路径：" + agent_dir().string());
  // Nothing may have been written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ProvidersPatchTest, CopyAndWriteFailuresAfterModelsJsonReportWhatStands) {
  // An agent folder whose path leaves room for models.json and its copy, and for
  // auth-profiles.json but not for its copy.
  const std::string agent(200, 'a');
  write_config(R"({"agents":{"list":[{"id":")" + agent + R"("}]}})");
  // Only the length of this sample name counts, 55 bytes; the digits just fill the place of the
  // time stamp.
  const size_t auth_copy_tail =
      std::string("/auth-profiles.json.tolvane-backup-20240101-000000.json").size();
  // This gives 4043 bytes. The copy of auth-profiles.json would need 4098 and fails, while the
  // copy name of models.json is 7 bytes shorter and fits with 4091.
  const size_t dir_len = 4096 - auth_copy_tail + 2;
  // The helper sets the length of the home, so the 214 bytes of the agent part below it are taken
  // off first.
  const fs::path home =
      deep_openclaw_dir(dir_len - std::string("/agents/" + agent + "/agent").size());
  // HOME has moved to the deep folder, so the configuration has to be written again there.
  write_file(home / "openclaw.json", R"({"agents":{"list":[{"id":")" + agent + R"("}]}})");
  const fs::path models = home / "agents" / agent / "agent" / "models.json";
  const fs::path auth = models.parent_path() / "auth-profiles.json";
  write_file(auth, "{}");

  json answer = patch({{"p", {{"apiKey", "k-1"}}}});
  EXPECT_EQ(answer["error"],
            "models.json 已更新，但备份代理 auth-profiles.json 失败：File name too long (os error "
            "36)（请重试保存以写入凭据）");
  // openclaw.json was already copied, so its path is given. The models.json path is null because
  // there was no earlier file to copy, and the auth path is absent because that step failed.
  EXPECT_TRUE(answer["backupPath"].is_string());
  EXPECT_TRUE(answer["agentModelsBackupPath"].is_null());
  EXPECT_FALSE(answer.contains("authProfilesBackupPath"));
  EXPECT_EQ(parsed(models)["providers"]["p"]["apiKey"], "k-1");
  EXPECT_EQ(read_file(auth), "{}");
  // openclaw.json was copied but not yet changed when the call stopped.
  EXPECT_EQ(parsed(home / "openclaw.json").contains("auth"), false);
}

TEST_F(ProvidersPatchTest, AFailedOpenclawJsonWriteKeepsTheAgentFiles) {
  const fs::path target = deep_file(4096 - 8, "t.json");
  write_file(target, "{}");
  fs::create_symlink(target, config_path());
  json answer = patch({{"p", {{"apiKey", "k-1"}}}});
  // Both agent files are new, so their copy paths are null although the files were written.
  EXPECT_EQ(answer, (json{{"ok", false},
                          {"error", "写入 openclaw.json 失败：File name too long (os error 36)"},
                          {"backupPath", only_copy(config_path())},
                          {"agentModelsBackupPath", nullptr},
                          {"authProfilesBackupPath", nullptr}}));
  // The key stays stored: the failed last step does not undo the earlier ones.
  EXPECT_EQ(parsed(auth_path())["profiles"]["p:default"]["key"], "k-1");
  EXPECT_EQ(read_file(target), "{}");
}

// Keys and tokens go only into files and folders of the user's own, whatever mode the files had:
// a file made by hand under the usual umask is 0644, and each copy used to keep that.
TEST_F(ProvidersPatchTest, SecretsLandInFilesFoldersAndCopiesOnlyTheOwnerCanRead) {
  // Fixes the umask so that a file created without an explicit mode would come out as 0644 and be
  // noticed; a stricter umask of the test run could hide that.
  const mode_t umask_before = ::umask(022);
  const fs::path home = openclaw_dir().parent_path();
  fs::remove_all(openclaw_dir());
  fs::permissions(home, fs::perms(0755));
  ASSERT_EQ(patch({{"deepseek", {{"apiKey", "sk-first"}}}})["ok"], true);
  // Walks up through agent, main, agents and the OpenClaw home, and stops before HOME, which has
  // to keep its 0755.
  for (fs::path folder = agent_dir(); folder != home; folder = folder.parent_path()) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
  EXPECT_EQ(fs::status(home).permissions(), fs::perms(0755));

  write_config(R"({"gateway":{"port":1}})");
  // Opens the files up again, so the next writes must tighten both the replaced files and the
  // copies made from them.
  for (const fs::path& file : {config_path(), models_path(), auth_path()}) {
    fs::permissions(file, fs::perms(0644));
  }
  ASSERT_EQ(
      call("write_open_claw_env", {{"payload", {{"patch", {{"OPENAI_API_KEY", "sk-env"}}}}}})["ok"],
      true);
  // All three files exist by now, so this patch has an earlier version of each to copy.
  ASSERT_EQ(patch({{"deepseek", {{"apiKey", "sk-second"}}}})["ok"], true);

  std::vector<fs::path> files = {config_path(), models_path(), auth_path()};
  for (const fs::path& file : {config_path(), models_path(), auth_path()}) {
    auto names = copies_of(file);
    // At least one and not exactly one, since openclaw.json is written by both calls above.
    EXPECT_FALSE(names.empty()) << file;
    for (const auto& name : names) files.push_back(file.parent_path() / name);
  }
  for (const fs::path& file : files) {
    // Compares the whole mode, so a single extra bit for group or others fails.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
        << file;
  }
  ::umask(umask_before);
}

}  // namespace
}  // namespace tolvane::models
