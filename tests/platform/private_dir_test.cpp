/*
 * Checks that folders and files meant for one user are created with owner-only modes and never on
 * top of something already there. Each test works in its own temporary folder, removed afterwards.
 * The tests set up modes, links and files with std::filesystem, call the function under test, then
 * read the modes and bytes back from disk. PrivateFile is followed through its whole course:
 * create, write through the stream, flush, make read-only, then read through the open file.
 */
#include "platform/private_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;

class PrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-private-XXXXXX").string();
    // mkdtemp() replaces the X's inside pattern itself, so the real name is known only after the
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full access again in case a test took it away, or the removal could fail.
    // The error code keeps cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }

  std::string contents(const PrivateFile& file) {
    // The marker tells a callback that never ran from one that was handed an empty file.
    std::string seen = "<unset>";
    Status st = file.with_contents([&](std::span<const unsigned char> bytes) {
      seen.assign(bytes.begin(), bytes.end());
      return Status{};
    });
    EXPECT_TRUE(st) << st.message();
    return seen;
  }

  fs::path dir_;
};

TEST_F(PrivateDirTest, MakesAFreshFolderOnlyTheOwnerCanEnter) {
  auto a = make_private_dir(dir_, "job-");
  auto b = make_private_dir(dir_, "job-");
  ASSERT_TRUE(a) << a.message();
  ASSERT_TRUE(b) << b.message();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), dir_);
  EXPECT_TRUE(a->filename().string().starts_with("job-"));
  EXPECT_EQ(fs::symlink_status(*a).permissions(), fs::perms::owner_all);
  // The parent must exist already; it is not created along the way.
  EXPECT_FALSE(make_private_dir(dir_ / "missing", "job-"));
}

TEST_F(PrivateDirTest, CreatesFilesOnlyWhereNothingIsInTheWay) {
  auto folder = make_private_dir(dir_, "job-");
  ASSERT_TRUE(folder);
  std::ofstream(*folder / "taken") << "old";
  std::ofstream(dir_ / "elsewhere") << "victim";
  // Opening this name for writing in the ordinary way would follow the link and change the file
  // outside the folder.
  fs::create_symlink(dir_ / "elsewhere", *folder / "link");
  fs::create_directory_symlink(*folder, dir_ / "folder-link");
  fs::create_directory(dir_ / "open");
  fs::permissions(dir_ / "open", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);

  struct Case {
    fs::path dir;
    const char* name;
  };
  // In order: an existing file, a link in the file's place, a folder reached through a link, a
  // folder others can read, a name with a slash, the parent folder, an empty name and a folder
  // that does not exist.
  const Case refused[] = {
      {*folder, "taken"},     {*folder, "link"},    {dir_ / "folder-link", "new"},
      {dir_ / "open", "new"}, {*folder, "a/b"},     {*folder, ".."},
      {*folder, ""},          {dir_ / "none", "x"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(PrivateFile::create(c.dir, c.name)) << c.dir << " " << c.name;
  }
  // A refusal that came after opening the link for truncation would show here as lost text.
  std::string victim;
  std::getline(std::ifstream(dir_ / "elsewhere"), victim);
  EXPECT_EQ(victim, "victim");
}

TEST_F(PrivateDirTest, WritesThenSeesTheBytesThroughTheOpenFile) {
  auto folder = make_private_dir(dir_, "job-");
  ASSERT_TRUE(folder);
  auto file = PrivateFile::create(*folder, "Tolvane-update.deb");
  ASSERT_TRUE(file) << file.message();
  EXPECT_EQ(file->path(), *folder / "Tolvane-update.deb");
  EXPECT_EQ(fs::symlink_status(file->path()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(contents(*file), "");

  std::fputs("payload", file->stream());
  // The stream buffers what fputs() wrote, so the size and the contents are right only after this.
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(file->size().value(), 7u);
  ASSERT_TRUE(file->make_read_only());
  EXPECT_EQ(fs::symlink_status(file->path()).permissions(), fs::perms::owner_read);

  // The bytes come from the descriptor: a file put in its place by name is not what is read.
  fs::rename(file->path(), *folder / "moved");
  std::ofstream(file->path()) << "swapped";
  EXPECT_EQ(contents(*file), "payload");

  // An error from the callback comes back as the result of with_contents(), message included.
  Status refused =
      file->with_contents([](std::span<const unsigned char>) { return Status(make_error("no")); });
  EXPECT_EQ(refused.message(), "no");
}

TEST_F(PrivateDirTest, NewFoldersAreTheOwnersAloneExistingOnesKeepTheirModeUnlessAsked) {
  // Under this umask a plain mkdir with mode 0777 gives 0755, so finding 0700 below shows the mode
  // was asked for. The umask belongs to the whole process and is put back at the end.
  const mode_t umask_before = ::umask(022);
  const fs::path deep = dir_ / "home" / ".openclaw" / "agents" / "main" / "agent";
  fs::create_directory(dir_ / "home");
  fs::permissions(dir_ / "home", fs::perms(0755));
  ASSERT_TRUE(make_private_folders(deep));
  // Walks up through agent, main, agents and .openclaw, the four folders the call had to make, and
  // stops before home, which existed.
  for (fs::path p = deep; p != dir_ / "home"; p = p.parent_path()) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }
  EXPECT_EQ(fs::status(dir_ / "home").permissions(), fs::perms(0755));

  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0775));
  ASSERT_TRUE(make_private_folders(shared));
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0775));
  ASSERT_TRUE(make_private_folders(shared, ExistingFolder::CloseToOthers));
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms::owner_all);

  std::ofstream(dir_ / "file") << "x";
  // A file in the middle of the path and a file at its end give the same error.
  EXPECT_EQ(make_private_folders(dir_ / "file" / "below").message(),
            "Not a directory (os error 20)");
  EXPECT_EQ(make_private_folders(dir_ / "file").message(), "Not a directory (os error 20)");
  ::umask(umask_before);
}

TEST_F(PrivateDirTest, ClosingAFileToOthersKeepsTheOwnersBits) {
  const struct {
    fs::perms before;
    fs::perms after;
  } cases[] = {{fs::perms(0644), fs::perms(0600)},
               {fs::perms(0777), fs::perms(0700)},
               {fs::perms(0400), fs::perms(0400)}};
  // The group and other bits are cleared and the owner's are left alone: 0644 becomes 0600, and
  // 0400 does not gain a write bit.
  for (const auto& c : cases) {
    std::ofstream(dir_ / "f") << "x";
    fs::permissions(dir_ / "f", c.before);
    ASSERT_TRUE(close_file_to_others(dir_ / "f"));
    EXPECT_EQ(fs::status(dir_ / "f").permissions(), c.after);
    fs::remove(dir_ / "f");
  }
  // With no file there is nothing to close, and that counts as success.
  EXPECT_TRUE(close_file_to_others(dir_ / "missing"));
}

}  // namespace
}  // namespace tolvane::platform
