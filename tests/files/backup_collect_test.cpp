/*
 * Checks which files under the gateway's home the collector picks for a backup and the names it
 * gives them. Each test lays out small files and links, collects from the home folder and compares
 * the sorted names, so the order of collection is left open. Covered are the left-out folders and
 * files, links that lead out of the home or back into it, and folders that don't exist.
 */
#include "files/backup_collect.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/gateway_home.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

class BackupCollect : public testing::GatewayHomeTest {
 protected:
  std::vector<std::string> collected_names() {
    std::vector<BackupItem> list;
    Status collected = collect_backup_files(openclaw_dir(), openclaw_dir(), list);
    EXPECT_TRUE(collected.ok()) << collected.message();
    std::vector<std::string> names;
    for (const auto& item : list) names.push_back(item.name);
    // Directory listings come in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  void add(const std::string& name) { testing::write_file(openclaw_dir() / name, name); }
};

TEST_F(BackupCollect, LeavesOutLogsSessionsCachesTheWorkspacesToolFoldersAndBackups) {
  // Near misses stand beside the names left out: "Logs" differs in case, "agents/sessions" has no
  // agent folder in between, "sessions.json" is a file, and ".git" is dropped directly under the
  // workspace but kept in "workspace/sub".
  for (const char* name :
       {"logs/gateway.log", "agents/main/sessions/a.json", "agents/main/agent/models.json",
        "workspace/.git/HEAD", "workspace/node_modules/x/index.js", "workspace/notes.md",
        "completions/c.json", "openclaw.json.tolvane-backup-20260101-120000.json",
        "tolvane-backup-20260101-120000.zip",
        "openclaw.json.tolvane-ch-backup-20260101-120000.json", "Logs/x.log",
        "agents/sessions/b.json", "agents/main/sessions.json", "workspace/sub/.git/HEAD",
        ".tolvane-backup-restore-abc/e0"}) {
    add(name);
  }
  EXPECT_EQ(collected_names(),
            (std::vector<std::string>{"Logs/x.log", "agents/main/agent/models.json",
                                      "agents/main/sessions.json", "agents/sessions/b.json",
                                      "openclaw.json.tolvane-ch-backup-20260101-120000.json",
                                      "workspace/notes.md", "workspace/sub/.git/HEAD"}));
}

// Links are followed, to files and to folders; a link back up to a folder being listed ends there.
TEST_F(BackupCollect, FollowsLinksButNeverIntoAFolderItIsAlreadyIn) {
  add("a/b.txt");
  testing::write_file(root_ / "outside.txt", "outside");
  fs::create_directory_symlink("..", openclaw_dir() / "a" / "up");
  fs::create_directory_symlink(openclaw_dir(), openclaw_dir() / "a" / "home");
  // A link to a sibling is no loop, so b.txt is listed a second time as "c/b.txt". The links "up"
  // and "home" lead back to the home from inside c as well, and add nothing there either.
  fs::create_directory_symlink("a", openclaw_dir() / "c");
  fs::create_symlink(root_ / "outside.txt", openclaw_dir() / "o.txt");
  // A link without a target is passed over, and the collection still succeeds.
  fs::create_symlink(root_ / "missing.txt", openclaw_dir() / "broken.txt");
  EXPECT_EQ(collected_names(), (std::vector<std::string>{"a/b.txt", "c/b.txt", "o.txt"}));
}

TEST_F(BackupCollect, AMissingFolderAddsNothing) {
  std::vector<BackupItem> list;
  // First a subfolder is missing, then the home itself; both count as success with nothing to add.
  EXPECT_TRUE(collect_backup_files(openclaw_dir(), openclaw_dir() / "none", list).ok());
  fs::remove_all(openclaw_dir());
  EXPECT_TRUE(collect_backup_files(openclaw_dir(), openclaw_dir(), list).ok());
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace tolvane::files
