/*
 * Runs the backup commands against a home of the test's own and reads the finished archive back
 * entry by entry. The scripted save dialog supplies the target path, the command collects and
 * packs the files, and its JSON answer is compared with what the archive holds. Most targets lie
 * in an "out" folder, whose listing shows whether anything was left beside the archive. Failures
 * half way through are provoked by calling write_backup_zip directly with a file that isn't there.
 */
#include "files/backup_zip.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "files/backup_home.hpp"
#include "files/zip_fixture.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Backup : public testing::BackupHomeTest {
 protected:
  void SetUp() override {
    // This override replaces the base set-up, so the base version has to be called by hand, and
    // first.
    BackupHomeTest::SetUp();
    fs::create_directories(root_ / "out");
  }
  // Hidden files are listed too, so a leftover temporary file would show up. The order is that of
  // the directory, which doesn't matter while at most one name is expected.
  std::vector<std::string> out_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "out")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(Backup, EntriesCarryTheFixedTimeModeDeflateAndTheUtf8FlagForOtherNames) {
  write_config("{}\n");
  testing::write_file(openclaw_dir() / "workspace" / "笔记.md", "# 笔记\n");
  testing::write_file(openclaw_dir() / "workspace" / "big.txt", std::string(200000, 'x'));
  const fs::path target = root_ / "out" / "b.zip";
  EXPECT_EQ(backup_to(target),
            (json{{"ok", true}, {"savedPath", target.string()}, {"fileCount", 3}}));

  ASSERT_EQ(dialogs_.saved.size(), 1u);
  const platform::SaveFileRequest& asked = dialogs_.saved[0];
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].name, "Tolvane 备份");
  EXPECT_EQ(asked.filters[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_TRUE(
      std::regex_match(asked.suggested_name, std::regex(R"(tolvane-backup-\d{8}-\d{6}\.zip)")))
      << asked.suggested_name;
  EXPECT_FALSE(asked.title || asked.start_folder);

  // It holds keys; and nothing else was left beside it.
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(out_files(), std::vector<std::string>{"b.zip"});

  // Midnight of 1 January 1980 in local time, as DOS times carry no zone: tm_year counts from
  // 1900, the month stays 0 for January, and -1 lets mktime work out daylight saving.
  std::tm midnight{};
  midnight.tm_year = 80;
  midnight.tm_mday = 1;
  midnight.tm_isdst = -1;
  std::map<std::string, std::string> contents;
  for (const auto& entry : testing::read_zip(target)) {
    contents[entry.name] = entry.bytes;
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    // A DOS date keeps the years since 1980 from bit 9 up, the month from bit 5 and the day below
    // that: 0, 1 and 1 give 33.
    EXPECT_EQ(entry.dos_date, (1 << 5) | 1) << entry.name;  // 1980-01-01
    EXPECT_EQ(entry.dos_time, 0) << entry.name;
    EXPECT_EQ(entry.mtime, std::mktime(&midnight)) << entry.name;
    EXPECT_EQ(entry.opsys, ZIP_OPSYS_UNIX) << entry.name;
    // The upper 16 bits hold the Unix mode: a regular file, rw-r--r--. This is the mode stored for
    // the entry, apart from the 0600 of the archive itself.
    EXPECT_EQ(entry.attributes >> 16, 0100644u) << entry.name;
    // Set for the one name outside ASCII and for no other.
    EXPECT_EQ(entry.utf8_flag, entry.name == "workspace/笔记.md") << entry.name;
  }
  EXPECT_EQ(contents,
            (std::map<std::string, std::string>{{"openclaw.json", "{}\n"},
                                                {"workspace/big.txt", std::string(200000, 'x')},
                                                {"workspace/笔记.md", "# 笔记\n"}}));
}

TEST_F(Backup, TheEstimateIsWhatTheBackupThenHolds) {
  write_config("{\"a\":1}\n");
  testing::write_file(openclaw_dir() / "agents" / "main" / "agent" / "models.json", "{}");
  testing::write_file(openclaw_dir() / "logs" / "gateway.log", "left out");
  testing::write_file(openclaw_dir() / "empty", "");
  const json estimate = run("estimate_openclaw_backup_size");
  const json saved = backup_to(root_ / "out" / "b.zip");
  // Ends the test before the archive is read if the backup itself failed, and prints its answer.
  ASSERT_EQ(saved["ok"], true) << saved;
  std::size_t bytes = 0;
  const auto entries = testing::read_zip(root_ / "out" / "b.zip");
  for (const auto& entry : entries) bytes += entry.bytes.size();
  EXPECT_EQ(estimate, (json{{"ok", true}, {"bytes", bytes}, {"fileCount", entries.size()}}));
  EXPECT_EQ(saved["fileCount"], entries.size());
  // 8 bytes of config with its newline, 2 of models.json and 0 of the empty file, which still
  // counts as a file; the log adds nothing.
  EXPECT_EQ(bytes, 10u);
}

// Saved into the home over a file there (whatever it is called), it does not pack itself.
TEST_F(Backup, TheChosenFileIsNeverItsOwnEntry) {
  write_config("{}\n");
  // The name doesn't look like a backup's, so a rule on names wouldn't leave it out; it has to be
  // recognised as the target.
  testing::write_file(openclaw_dir() / "mine.zip", "an older backup");
  const json saved = backup_to(openclaw_dir() / "mine.zip");
  EXPECT_EQ(saved["fileCount"], 1) << saved;
  const auto entries = testing::read_zip(openclaw_dir() / "mine.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "openclaw.json");
}

// A failure half way leaves no partial archive, and a file it was to replace stays as it was.
TEST_F(Backup, AFailureLeavesNoPartialFile) {
  testing::write_file(root_ / "out" / "b.zip", "the old one");
  testing::write_file(root_ / "a.txt", "a");
  // The first file can be read and the second can't, so the failure comes after packing has begun.
  Status written = write_backup_zip({{root_ / "a.txt", "a.txt"}, {root_ / "gone.txt", "gone.txt"}},
                                    root_ / "out" / "b.zip");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(
      written.message().starts_with("读取文件失败（" + (root_ / "gone.txt").string() + "）："))
      << written.message();
  EXPECT_EQ(out_files(), std::vector<std::string>{"b.zip"});
  EXPECT_EQ(testing::read_file(root_ / "out" / "b.zip"), "the old one");

  // Here the target can't be created at all, which has a message of its own.
  written = write_backup_zip({}, root_ / "missing-folder" / "b.zip");
  EXPECT_TRUE(written.message().starts_with("创建备份文件失败：")) << written.message();
}

// An empty home still gives an archive that opens, with no entries.
TEST_F(Backup, AnEmptyHomeGivesAnEmptyArchive) {
  EXPECT_EQ(backup_to(root_ / "out" / "b.zip")["fileCount"], 0);
  EXPECT_TRUE(testing::read_zip(root_ / "out" / "b.zip").empty());
}

TEST_F(Backup, WithoutAHomeOrAChoiceNothingIsWritten) {
  // Cancelling isn't reported as an error: the answer has "cancelled" and no error text.
  EXPECT_EQ(backup_to(std::nullopt), (json{{"ok", false}, {"cancelled", true}}));
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(run("estimate_openclaw_backup_size"),
            (json{{"ok", true}, {"bytes", 0}, {"fileCount", 0}}));
  // Without a home the backup is refused before the dialog opens, although the estimate above
  // answers with zeros.
  EXPECT_EQ(backup_to(root_ / "out" / "b.zip"),
            (json{{"ok", false}, {"error", ".openclaw 目录不存在，尚无配置可备份"}}));
  EXPECT_EQ(dialogs_.saved.size(), 1u);  // only the cancelled one
  EXPECT_TRUE(out_files().empty());
}

}  // namespace
}  // namespace tolvane::files
