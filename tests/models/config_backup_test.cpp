#include "models/config_backup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "models/model_config.hpp"
#include "models/models_home.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

class RestoreTest : public testing::ModelsHomeTest {
 protected:
  fs::path copy_named(const std::string& middle, const std::string& content, int age_seconds) {
    fs::path path = openclaw_dir() / ("openclaw.json.tolvane-backup-" + middle + ".json");
    write_file(path, content);
    set_age(path, age_seconds);
    return path;
  }
  static void set_age(const fs::path& path, int age_seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  }
  json restore() { return call("restore_open_claw_config_to_latest_backup"); }
  std::vector<std::string> copies() {
    return names_in(openclaw_dir(), "openclaw.json.tolvane-backup-");
  }
};

TEST(ConfigBackupName, PrefixAndSuffixByteForByte) {
  EXPECT_TRUE(is_config_backup_name("openclaw.json.tolvane-backup-20240101-000000.json"));
  EXPECT_TRUE(is_config_backup_name("openclaw.json.tolvane-backup-20240101-000000-2.json"));
  EXPECT_TRUE(is_config_backup_name("openclaw.json.tolvane-backup-.json"));
  EXPECT_FALSE(is_config_backup_name("openclaw.json.tolvane-backup-x.JSON"));
  EXPECT_FALSE(is_config_backup_name("OpenClaw.json.tolvane-backup-x.json"));
  EXPECT_FALSE(is_config_backup_name("openclaw.json.tolvane-skill-backup-x.json"));
  EXPECT_FALSE(is_config_backup_name("openclaw.json.tolvane-ch-backup-x.json"));
}

TEST_F(RestoreTest, NoCandidateWhetherOrNotTheHomeExists) {
  const json none = {
      {"ok", false},
      {"error", "未找到本应用生成的备份文件（openclaw.json.tolvane-backup-*.json）"}};
  EXPECT_EQ(restore(), none);
  write_file(openclaw_dir() / "openclaw.json.tolvane-skill-backup-x.json", "{}");
  write_file(openclaw_dir() / "openclaw.json.tolvane-ch-backup-x.json", "{}");
  write_file(openclaw_dir() / "OPENCLAW.json.tolvane-backup-x.json", "{}");
  EXPECT_EQ(restore(), none);
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(restore(), none);
}

TEST_F(RestoreTest, NewestCopyIsPutBackByteForByteAfterASafetyCopy) {
  copy_named("20240101-000000", "{\"v\": \"old\"}\n", 300);
  fs::path newest = copy_named("20240101-000100", "{ \"v\" : \"new\" }", 100);
  copy_named("zzz", "[1]", 200);
  write_file(openclaw_dir() / "openclaw.json.tolvane-skill-backup-x.json", "{\"skill\":1}");
  write_config("{\"current\": 1}");

  json answer = restore();
  EXPECT_EQ(answer, (json{{"ok", true}, {"backupUsed", newest.string()}}));
  EXPECT_EQ(read_config(), "{ \"v\" : \"new\" }\n");
  EXPECT_EQ(copies().size(), 4u);  // three copies and the safety copy of {"current": 1}
}

TEST_F(RestoreTest, WithoutAFileNoSafetyCopyIsMade) {
  fs::path only = copy_named("a", "{}\n", 10);
  EXPECT_EQ(restore(), (json{{"ok", true}, {"backupUsed", only.string()}}));
  EXPECT_EQ(read_config(), "{}\n");
  EXPECT_EQ(copies().size(), 1u);
}

TEST_F(RestoreTest, EqualTimesChooseTheFirstNameOnEveryRun) {
  fs::path first = copy_named("a", "{\"n\":\"a\"}", 50);
  fs::path second = copy_named("b", "{\"n\":\"b\"}", 50);
  fs::last_write_time(second, fs::last_write_time(first));
  for (int run = 0; run < 2; ++run) {
    fs::remove(config_path());
    EXPECT_EQ(restore()["backupUsed"], first.string());
  }
}

// The chosen copy is checked before the safety copy is made, so a refused restore leaves no copy.
TEST_F(RestoreTest, BrokenOrUnreadableNewestCopyStopsTheRestoreBeforeAnyCopy) {
  copy_named("old", "{\"ok\":1}", 100);
  copy_named("new", "{broken", 10);
  write_config("{\"current\":1}");
  EXPECT_EQ(restore(), (json{{"ok", false}, {"error", "备份文件不是合法 JSON，已中止恢复"}}));
  EXPECT_EQ(copies().size(), 2u);
  EXPECT_EQ(read_config(), "{\"current\":1}");
  fs::remove(openclaw_dir() / "openclaw.json.tolvane-backup-new.json");

  fs::create_directory(openclaw_dir() / "openclaw.json.tolvane-backup-dir.json");
  EXPECT_EQ(restore(), (json{{"ok", false}, {"error", "Is a directory (os error 21)"}}));
  fs::remove(openclaw_dir() / "openclaw.json.tolvane-backup-dir.json");

  copy_named("bad", "{\"a\":\"\xFF\"}", 0);
  EXPECT_EQ(restore(), (json{{"ok", false}, {"error", "stream did not contain valid UTF-8"}}));
  EXPECT_EQ(copies().size(), 2u);
  EXPECT_EQ(read_config(), "{\"current\":1}");
}

// A refused restore must not make the next one restore nothing: the state A, a write of B (its
// copy holds A), a broken copy planted as the newest. The first restore is refused; once the
// broken copy is gone the next one brings back A, the state before the last write.
TEST_F(RestoreTest, AfterARefusedRestoreTheNextOneRestoresTheStateBeforeTheLastWrite) {
  write_config("{\"state\":\"A\"}\n");
  ASSERT_EQ(write_model_config({{"model", {{"primary", "p/b"}}}})["ok"], true);
  const std::string state_b = read_config();
  // Named newer than any copy made now, and written last.
  const fs::path broken = copy_named("29991231-235959", "{broken", 0);

  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(restore(), (json{{"ok", false}, {"error", "备份文件不是合法 JSON，已中止恢复"}}));
    EXPECT_EQ(read_config(), state_b);
  }
  EXPECT_EQ(copies().size(), 2u);

  fs::remove(broken);
  json answer = restore();
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(read_config(), "{\"state\":\"A\"}\n");
}

// A copy equal to the current file restores nothing: the restore passes over it to an older one.
TEST_F(RestoreTest, CopiesEqualToTheCurrentFileArePassedOver) {
  const fs::path older = copy_named("20240101-000000", "{\"v\":\"older\"}", 0);
  copy_named("20240101-000100", "{\"v\":\"now\"}", 0);
  copy_named("20240101-000200", "{\"v\":\"now\"}\n", 0);
  write_config("{\"v\":\"now\"}\n");
  EXPECT_EQ(restore(), (json{{"ok", true}, {"backupUsed", older.string()}}));
  EXPECT_EQ(read_config(), "{\"v\":\"older\"}\n");

  fs::remove(older);
  write_config("{\"v\":\"now\"}");
  EXPECT_EQ(
      restore(),
      (json{{"ok", false}, {"error", "备份与当前 openclaw.json 内容相同，没有可恢复的更早版本"}}));
}

TEST_F(RestoreTest, AFailedSafetyCopyWritesNothing) {
  // Room for the short name of the chosen copy, none for the safety copy's stamped one.
  const fs::path home = deep_openclaw_dir(4096 - 40);
  write_file(home / "openclaw.json", "{\"current\":1}");
  write_file(home / "openclaw.json.tolvane-backup-.json", "{}");
  EXPECT_EQ(restore(),
            (json{{"ok", false}, {"error", "恢复前备份失败：File name too long (os error 36)"}}));
  EXPECT_EQ(read_file(home / "openclaw.json"), "{\"current\":1}");
}

// The safety copy of a successful restore is the newest copy and differs from the file put back,
// so a second restore undoes the first.
TEST_F(RestoreTest, TwoRestoresInARowBringBackTheStateBeforeTheFirst) {
  write_config("{\"state\":\"A\"}\n");
  set_age(config_path(), 60);
  ASSERT_EQ(write_model_config({{"model", {{"primary", "p/b"}}}})["ok"], true);
  const std::string state_b = read_config();
  set_age(config_path(), 30);

  EXPECT_EQ(restore()["ok"], true);
  EXPECT_EQ(read_config(), "{\"state\":\"A\"}\n");
  EXPECT_EQ(restore()["ok"], true);
  EXPECT_EQ(read_config(), state_b);
  EXPECT_EQ(copies().size(), 3u);
}

TEST_F(RestoreTest, BackupOfAFolderGivesNoCopy) {
  fs::create_directory(config_path());
  auto copy = backup_openclaw_json(config_path());
  ASSERT_TRUE(copy.ok());
  EXPECT_FALSE(copy->has_value());
}

}  // namespace
}  // namespace tolvane::models
