/*
 * Checks that restoring a backup archive into the home is all or nothing: either the entries are
 * in place, or the home is as it was. Most tests build an archive with write_zip, call restore()
 * and compare the JSON answer and the files on disk. Those that go through restore_from() also
 * cover the file dialog. Seams let a test fail a chosen write or change the home in the middle of
 * a restore. Staging folders, known by their name prefix, must be gone after success and failure
 * alike.
 */
#include "files/restore_zip.hpp"

#include <gtest/gtest.h>

#include "files/backup_home.hpp"
#include "files/zip_fixture.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Mode 0600, expected of files that the restore creates anew.
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

TEST(RestoreNames, UnsafeNamesAndComponents) {
  struct Case {
    const char* name;
    bool unsafe;
    // Left empty for unsafe names, whose components are not compared.
    std::vector<std::string> components;
  };
  // Two dots in a row make a name unsafe wherever they stand, even inside "a..b". So does a
  // leading slash or backslash, or a letter followed by a colon; "1:x" passes because 1 is no
  // drive letter. In safe names a backslash separates like a slash, and "." and empty parts are
  // dropped, so "./a//b/" gives "a" and "b".
  const Case cases[] = {
      {"../x.txt", true, {}},
      {"/etc/x", true, {}},
      {"C:/x.txt", true, {}},
      {"c:x.txt", true, {}},
      {"\\x.txt", true, {}},
      {"a..b/c.txt", true, {}},
      {"a/b\\c.txt", false, {"a", "b", "c.txt"}},
      {"./a//b/", false, {"a", "b"}},
      {"1:x", false, {"1:x"}},
      {"笔记.md", false, {"笔记.md"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unsafe_entry_name(c.name), c.unsafe) << c.name;
    if (!c.unsafe) {
      EXPECT_EQ(entry_components(c.name), c.components) << c.name;
    }
  }
}

class Restore : public testing::BackupHomeTest {
 protected:
  fs::path archive() const { return root_ / "b.zip"; }
  // Calls the restore directly, without the file dialog. The default seams change nothing.
  json restore(const RestoreSeams& seams = {}) {
    return restore_archive_into_home(archive(), seams);
  }
  // The count is of archive entries, not of files written: folder entries and skipped unsafe names
  // are included.
  json restored(std::size_t count) const {
    return {{"ok", true}, {"restoredFrom", archive().string()}, {"fileCount", count}};
  }
  // Looks at the top level of the home only, since staging folders lie directly in it.
  bool staging_left() const {
    for (const auto& entry : fs::directory_iterator(openclaw_dir())) {
      if (entry.path().filename().string().starts_with(kRestoreStagingPrefix)) return true;
    }
    return false;
  }
  // Maps relative paths to contents. The sorted map makes two readings comparable whatever order
  // the directory is walked in. Folders are left out, so an empty one would not show.
  std::map<std::string, std::string> home_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(openclaw_dir())) {
      if (entry.is_regular_file()) {
        files[entry.path().lexically_relative(openclaw_dir()).string()] =
            testing::read_file(entry.path());
      }
    }
    return files;
  }
};

TEST_F(Restore, ARoundTripIntoAnEmptyHomeGivesTheSameFiles) {
  write_config("{\"gateway\":{}}\n");
  testing::write_file(openclaw_dir() / "agents" / "main" / "agent" / "auth-profiles.json", "{}");
  testing::write_file(openclaw_dir() / "workspace" / "笔记.md", "# 笔记\n");
  testing::write_file(openclaw_dir() / "workspace" / "empty.txt", "");
  // More than one write's worth of data: 150000 bytes already take three writes in the failure
  // test below.
  testing::write_file(openclaw_dir() / "workspace" / "big.bin", std::string(300000, '\7'));
  const auto before = home_files();
  ASSERT_EQ(backup_to(archive())["fileCount"], 5);
  // With the home gone, the modes checked below can come from the restore alone.
  fs::remove_all(openclaw_dir());

  EXPECT_EQ(restore_from(archive()), restored(5));
  EXPECT_EQ(home_files(), before);
  for (const auto& entry : fs::recursive_directory_iterator(openclaw_dir())) {
    EXPECT_EQ(entry.status().permissions(),
              entry.is_directory() ? fs::perms::owner_all : kPrivateFile)
        << entry.path();
  }
  // The walk above does not yield the folder it starts from, so the home itself is checked here.
  EXPECT_EQ(fs::status(openclaw_dir()).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(staging_left());
}

TEST_F(Restore, UnsafeNamesRestoreNothingButCount) {
  write_config("{}\n");
  testing::write_zip(archive(), {{"../x.txt", "x"},
                                 {"/etc/x", "x"},
                                 {"C:/x.txt", "x"},
                                 {"\\x.txt", "x"},
                                 {"a..b/c.txt", "x"}});
  // The archive lies inside root_, so it must be written before this picture is taken, or it would
  // show up as a difference.
  const auto before = testing::tree_picture(root_);
  EXPECT_EQ(restore(), restored(5));
  EXPECT_EQ(testing::tree_picture(root_), before);
}

// Folder entries make folders; every other entry becomes a regular file, whatever kind of file
// the archive says it was: a restore never makes a link.
TEST_F(Restore, FolderEntriesMakeFoldersAndEveryOtherEntryARegularFile) {
  // 0120777 is the Unix mode of a symbolic link, whose content in an archive is its target path.
  // The restore must write that path as plain text.
  testing::write_zip(archive(), {{"dir/", ""},
                                 {"dir/a.txt", "a"},
                                 {"empty/", ""},
                                 {"link", (root_ / "outside").string(), false, 0120777}});
  EXPECT_EQ(restore(), restored(4));
  EXPECT_EQ(testing::read_file(openclaw_dir() / "dir" / "a.txt"), "a");
  EXPECT_EQ(fs::status(openclaw_dir() / "empty").permissions(), fs::perms::owner_all);
  // symlink_status does not follow links, so a link made by mistake would be seen as one.
  EXPECT_EQ(fs::symlink_status(openclaw_dir() / "link").type(), fs::file_type::regular);
  EXPECT_EQ(testing::read_file(openclaw_dir() / "link"), (root_ / "outside").string());
}

// Replaced files keep their mode; new ones are the owner's alone; files the archive lacks stay;
// what an interrupted restore left is cleared first.
TEST_F(Restore, ReplacesByNameKeepingModesAndLeavesOtherFiles) {
  testing::write_file(openclaw_dir() / "keep.txt", "old");
  // Mode 0640 differs from the 0600 of new files, so a kept mode can be told from a fresh one.
  fs::permissions(openclaw_dir() / "keep.txt",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  testing::write_file(openclaw_dir() / "extra.txt", "newer");
  // Plays the part of an interrupted restore. If it stayed, its file would also turn up in
  // home_files() below.
  testing::write_file(openclaw_dir() / (std::string(kRestoreStagingPrefix) + "old") / "e0", "x");
  testing::write_zip(archive(), {{"keep.txt", "new"}, {"new.txt", "n"}, {"sub/n.txt", "s"}});
  EXPECT_EQ(restore(), restored(3));
  EXPECT_EQ(
      home_files(),
      (std::map<std::string, std::string>{
          {"extra.txt", "newer"}, {"keep.txt", "new"}, {"new.txt", "n"}, {"sub/n.txt", "s"}}));
  EXPECT_EQ(fs::status(openclaw_dir() / "keep.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(fs::status(openclaw_dir() / "new.txt").permissions(), kPrivateFile);
  EXPECT_EQ(fs::status(openclaw_dir() / "sub").permissions(), fs::perms::owner_all);
  EXPECT_FALSE(staging_left());
}

// A restore that fails at any step leaves every file of the home as it was, and no staging.
TEST_F(Restore, AFailureAtAnyEntryLeavesTheHomeAsItWas) {
  write_config("{\"old\":true}\n");
  testing::write_file(openclaw_dir() / "keep.txt", "keep");
  testing::write_file(openclaw_dir() / "sub" / "c.txt", "old c");
  const std::string big(150000, 'b');  // three writes
  // The spoiling step below searches the archive for these bytes as they stand, so the entries
  // must be stored without compression.
  const std::vector<testing::ZipFixtureEntry> good = {
      {"openclaw.json", "{\"new\":1}", true}, {"big.bin", big, true}, {"sub/c.txt", "new c", true}};
  testing::write_zip(archive(), good);
  const std::string archive_bytes = testing::read_file(archive());
  const auto before = testing::tree_picture(openclaw_dir());
  // The error is compared by its beginning, because some texts go on with a reason that depends on
  // the case. An answer without an error reads as an empty string and fails the check instead of
  // throwing.
  auto expect_untouched = [&](const json& answer, const std::string& error, const char* what) {
    EXPECT_EQ(answer["ok"], false) << what;
    EXPECT_TRUE(answer.value("error", "").starts_with(error)) << what << ": " << answer;
    EXPECT_EQ(testing::tree_picture(openclaw_dir()), before) << what;
  };

  int failures = 0;
  // Fails the first write, then the second and so on, until the chosen index lies past the last
  // write and the restore succeeds. One write for openclaw.json, three for big.bin and one for
  // sub/c.txt make five failures, numbers 0 to 4.
  for (;; ++failures) {
    const json answer = restore({.fail_write_at = failures});
    if (answer["ok"] == true) break;
    expect_untouched(answer, "写入文件失败：Input/output error (os error 5)", "write");
    // Ends the loop should the restore go on failing for another reason.
    ASSERT_LT(failures, 10);
  }
  EXPECT_EQ(failures, 5);
  EXPECT_EQ(testing::read_file(openclaw_dir() / "big.bin"), big);
  // The run that ended the loop did change the home. Its effects are undone here, since the later
  // cases compare with the same picture.
  fs::remove(openclaw_dir() / "big.bin");
  fs::remove(openclaw_dir() / "sub" / "c.txt");
  testing::write_file(openclaw_dir() / "sub" / "c.txt", "old c");
  write_config("{\"old\":true}\n");
  // Stops the test if the home was not put back exactly; the comparisons below would mean nothing
  // then.
  ASSERT_EQ(testing::tree_picture(openclaw_dir()), before);

  // Each entry's stored bytes spoiled in turn: the CRC check refuses it.
  for (const auto& entry : good) {
    std::string spoiled = archive_bytes;
    const std::size_t at = spoiled.find(entry.bytes);
    ASSERT_NE(at, std::string::npos);
    // Flips one bit in the middle of the content. The length stays the same, so headers and
    // offsets still fit and the checksum alone gives it away.
    spoiled[at + entry.bytes.size() / 2] ^= 0x20;
    testing::write_file(archive(), spoiled);
    expect_untouched(restore(), "读取条目内容失败：CRC error", entry.name.c_str());
  }

  // An entry that inflates to more than it declares (the free space was checked against the
  // declared sizes) is refused once it outgrows them.
  {
    testing::write_zip(archive(), {{"a.txt", "declared short", true}});
    std::string lying = testing::read_file(archive());
    const std::size_t central = lying.find(std::string("PK\1\2", 4));
    // "declared short" has 14 bytes, and both headers are made to say 4. Changing one byte is
    // enough: the size is stored with its low byte first, and the higher bytes of 14 are zero.
    lying[lying.find(std::string("PK\3\4", 4)) + 22] = 4;  // the local header's size
    lying[central + 24] = 4;                               // the central directory's
    testing::write_file(archive(), lying);
    expect_untouched(restore(), "读取条目内容失败：", "a longer entry");
  }

  struct Case {
    const char* what;
    std::vector<testing::ZipFixtureEntry> entries;
    std::string error;
  };
  // A file cannot serve as a parent folder, whether it is already in the home (keep.txt) or comes
  // from the same archive (a). In the first two cases a good entry goes ahead of the bad one, so
  // it must not be left behind either. The last two clash by kind: a file where the folder sub
  // stands, and a folder where the file keep.txt stands.
  const Case cases[] = {
      {"a file on the way", {{"a.txt", "a"}, {"keep.txt/x", "x"}}, "创建父目录失败："},
      {"an entry on the way", {{"a", "a"}, {"a/b", "b"}}, "创建父目录失败："},
      {"a folder in the way", {{"sub", "x"}}, "创建文件失败（sub）："},
      {"a folder entry over a file", {{"keep.txt/", ""}}, "创建目录失败（keep.txt/）："},
  };
  for (const Case& c : cases) {
    testing::write_zip(archive(), c.entries);
    expect_untouched(restore(), c.error, c.what);
  }
  EXPECT_FALSE(staging_left());
}

// A link that appears while the restore runs is replaced or refused, never written through.
TEST_F(Restore, APlantedLinkIsNotWrittenThrough) {
  testing::write_file(root_ / "victim.txt", "victim");
  fs::create_directories(root_ / "victim-dir");
  testing::write_file(openclaw_dir() / "keep.txt", "keep");
  testing::write_zip(archive(), {{"new.txt", "restored"}, {"keep.txt", "restored"}});
  // The lambda runs while the restore is under way, so the links did not exist when it was called.
  // One takes a free name and the other the place of an existing file, which has to be removed
  // first because create_symlink fails on a name in use.
  const json answer = restore({.before_moves = [&] {
    fs::create_symlink(root_ / "victim.txt", openclaw_dir() / "new.txt");
    fs::remove(openclaw_dir() / "keep.txt");
    fs::create_symlink(root_ / "victim.txt", openclaw_dir() / "keep.txt");
  }});
  EXPECT_EQ(answer, restored(2));
  EXPECT_EQ(testing::read_file(root_ / "victim.txt"), "victim");
  for (const char* name : {"new.txt", "keep.txt"}) {
    // Reading through a link would also give "restored", so the name itself must be shown to be no
    // link.
    EXPECT_FALSE(fs::is_symlink(openclaw_dir() / name)) << name;
    EXPECT_EQ(testing::read_file(openclaw_dir() / name), "restored") << name;
  }

  testing::write_zip(archive(), {{"sub/x.txt", "x"}});
  // A link in place of a parent folder cannot simply be replaced like a file. The restore must
  // refuse it, and nothing may land in the folder it points to.
  const json refused = restore({.before_moves = [&] {
    fs::create_directory_symlink(root_ / "victim-dir", openclaw_dir() / "sub");
  }});
  EXPECT_TRUE(refused.value("error", "").starts_with("创建父目录失败：")) << refused;
  EXPECT_TRUE(fs::is_empty(root_ / "victim-dir"));
  EXPECT_FALSE(staging_left());
}

// The user's own links were followed by the backup; the restore follows them the same way.
TEST_F(Restore, TheUsersOwnLinksAreFollowed) {
  testing::write_file(root_ / "shared" / "k.txt", "old");
  testing::write_file(root_ / "linked.txt", "old");
  // Unlike the planted links above, these exist before the restore starts. The new content must
  // reach their targets, and the links must stay links.
  fs::create_directory_symlink(root_ / "shared", openclaw_dir() / "shared");
  fs::create_symlink(root_ / "linked.txt", openclaw_dir() / "linked.txt");
  testing::write_zip(archive(), {{"shared/k.txt", "new k"}, {"linked.txt", "new linked"}});
  EXPECT_EQ(restore(), restored(2));
  EXPECT_EQ(testing::read_file(root_ / "shared" / "k.txt"), "new k");
  EXPECT_EQ(testing::read_file(root_ / "linked.txt"), "new linked");
  EXPECT_TRUE(fs::is_symlink(openclaw_dir() / "shared"));
  EXPECT_TRUE(fs::is_symlink(openclaw_dir() / "linked.txt"));
}

TEST_F(Restore, CancelledMissingHomeAndNotAnArchive) {
  // No chosen path stands for a dismissed dialog. The answer says "cancelled" and has no error
  // text, so it can be told from a failure.
  EXPECT_EQ(restore_from(std::nullopt), (json{{"ok", false}, {"cancelled", true}}));
  ASSERT_EQ(dialogs_.opened.size(), 1u);
  ASSERT_EQ(dialogs_.opened[0].filters.size(), 1u);
  EXPECT_EQ(dialogs_.opened[0].filters[0].name, "Tolvane 备份");
  EXPECT_EQ(dialogs_.opened[0].filters[0].extensions, std::vector<std::string>{"zip"});

  // No archive has been written yet in this test, so opening it fails.
  EXPECT_EQ(
      restore(),
      (json{{"ok", false}, {"error", "打开备份文件失败：No such file or directory (os error 2)"}}));
  testing::write_file(archive(), "not a zip");
  EXPECT_EQ(restore(), (json{{"ok", false}, {"error", "读取压缩文件失败：Not a zip archive"}}));

  testing::write_zip(archive(), {{"openclaw.json", "{}"}});
  // A missing home is no error: the restore has to create it before placing the entry.
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(restore_from(archive()), restored(1));
  EXPECT_EQ(read_config(), "{}");
}

}  // namespace
}  // namespace tolvane::files
