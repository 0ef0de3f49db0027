/*
 * Covers reading, copying and atomically replacing files that hold settings and secrets, each test
 * in a fresh temporary folder. Beyond the plain results, the tests check what is left on disk: the
 * content, the permission bits, links, and the folder's list of names, which gives away a
 * forgotten temporary file. The last two tests break a replace on purpose, first by failing its
 * steps one after another and then by killing the writing process at random moments. In both, a
 * reader must find a complete old or new file.
 */
#include "platform/file_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/file_replace_faults.hpp"
#include "support/gateway_fork.hpp"
#include "support/gateway_home.hpp"

namespace tolvane::platform {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string of our
    // own, which then holds the folder's path.
    std::string tmpl = (fs::temp_directory_path() / "file_replace_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all does not throw for a file system error, so a failed clean-up
    // does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  mode_t mode_of(const fs::path& path) const {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type but keeps the set-id and sticky bits, so a set-group-id bit
    // that survives would show in the comparison.
    return st.st_mode & 07777;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // A directory iterator gives names in no particular order, so they are sorted before they are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(FileReplaceTest, ReadsWholeFilesAndRefusesWhatIsNotOne) {
  // The explicit length keeps the zero byte; from the literal alone the string would end after
  // "a".
  write_file(dir_ / "f", std::string("a\0b", 3));
  auto content = read_whole_file(dir_ / "f");
  ASSERT_TRUE(content.ok());
  // The first star opens the result, the second the optional inside it. A missing file is a
  // success with an empty optional, so callers can tell it from a failed read.
  EXPECT_EQ(**content, std::string("a\0b", 3));

  auto missing = read_whole_file(dir_ / "missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  fs::create_directory(dir_ / "d");
  EXPECT_EQ(read_whole_file(dir_ / "d").message(), "Is a directory (os error 21)");

  // Nobody writes into this FIFO: the read must still return at once.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_whole_file(dir_ / "fifo").message(), "Invalid argument (os error 22)");
}

TEST_F(FileReplaceTest, FileKindFollowsLinks) {
  write_file(dir_ / "f", "x");
  fs::create_directory(dir_ / "d");
  fs::create_symlink(dir_ / "f", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  EXPECT_EQ(*file_kind(dir_ / "f"), FileKind::Regular);
  EXPECT_EQ(*file_kind(dir_ / "link"), FileKind::Regular);
  EXPECT_EQ(*file_kind(dir_ / "d"), FileKind::Other);
  EXPECT_EQ(*file_kind(dir_ / "missing"), FileKind::Missing);
  EXPECT_EQ(*file_kind(dir_ / "dangling"), FileKind::Missing);
  // A path that runs through a regular file is an error, not Missing.
  EXPECT_EQ(file_kind(dir_ / "f" / "below").message(), "Not a directory (os error 20)");
}

// The files replaced hold keys and tokens: a file left open to others (made by hand with the
// usual umask) comes back the owner's alone, and so does every copy.
TEST_F(FileReplaceTest, ReplaceAndCopyCloseTheFileToOthersAndLeaveNothingBehind) {
  // Group, other and set-id bits go and the owner's bits stay: 0644 becomes 0600, and 02755
  // becomes 0700.
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{0644, 0600}, {0640, 0600}, {0666, 0600}, {02755, 0700}, {0600, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // The exclusive copy refuses an existing target, so the copy from the previous case has to go
    // first.
    fs::remove(dir_ / "copy");
    write_file(dir_ / "config.json", "old");
    // The umask can reduce the mode of a newly created file but does not affect chmod, so this
    // sets exactly the mode wanted.
    ASSERT_EQ(::chmod((dir_ / "config.json").c_str(), c.before), 0);
    // The copy comes before the replace, while the source still has its open mode; afterwards both
    // would be closed anyway.
    ASSERT_EQ(*copy_file_exclusive(dir_ / "config.json", dir_ / "copy"), CopyOutcome::Copied);
    EXPECT_EQ(mode_of(dir_ / "copy"), c.after);
    ASSERT_TRUE(replace_file_atomically(dir_ / "config.json", "new").ok());
    EXPECT_EQ(read_file(dir_ / "config.json"), "new");
    EXPECT_EQ(mode_of(dir_ / "config.json"), c.after);
  }
  fs::remove(dir_ / "copy");
  EXPECT_EQ(names(), std::vector<std::string>{"config.json"});

  ASSERT_TRUE(replace_file_atomically(dir_ / "fresh.json", "{}").ok());
  EXPECT_EQ(mode_of(dir_ / "fresh.json"), 0600u);
}

TEST_F(FileReplaceTest, ReplaceWritesThroughASymbolicLink) {
  fs::create_directory(dir_ / "real");
  write_file(dir_ / "real" / "config.json", "old");
  fs::create_symlink(dir_ / "real" / "config.json", dir_ / "config.json");
  ASSERT_TRUE(replace_file_atomically(dir_ / "config.json", "new").ok());
  // Renaming over the link would put a regular file in its place and leave the real file old. The
  // link must survive and its target must change.
  EXPECT_TRUE(fs::is_symlink(dir_ / "config.json"));
  EXPECT_EQ(read_file(dir_ / "real" / "config.json"), "new");
}

TEST_F(FileReplaceTest, ReplaceFailsWithoutTheFolder) {
  EXPECT_EQ(replace_file_atomically(dir_ / "no" / "config.json", "x").message(),
            "No such file or directory (os error 2)");
}

TEST_F(FileReplaceTest, ReplaceRefusesAFileTheUserMayNotWrite) {
  // Renaming needs write permission on the folder only, and here everyone has it. The refusal must
  // therefore come from the mode of the file itself, 0444.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  write_file(dir_ / "config.json", "old");
  ASSERT_EQ(::chmod((dir_ / "config.json").c_str(), 0444), 0);
  // Root is not held back by permission bits, so the check runs without privileges, in a child
  // because the test process could not easily take them back. The returned string arrives as the
  // child's output.
  auto child = tolvane::testing::run_in_child([&]() -> std::string {
    if (!tolvane::testing::drop_root_in_child()) return "no privilege drop";
    auto replaced = replace_file_atomically(dir_ / "config.json", "new");
    return replaced.ok() ? "written" : replaced.message();
  });
  EXPECT_EQ(child.output, "Permission denied (os error 13)");
  EXPECT_EQ(read_file(dir_ / "config.json"), "old");
}

TEST_F(FileReplaceTest, ExclusiveCopyKeepsTimesAndNeverReplaces) {
  write_file(dir_ / "src", "content");
  // Two days back, so a copy stamped with the current time could not match by chance.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(dir_ / "src", old_time);

  ASSERT_EQ(*copy_file_exclusive(dir_ / "src", dir_ / "copy"), CopyOutcome::Copied);
  EXPECT_EQ(read_file(dir_ / "copy"), "content");
  EXPECT_EQ(fs::last_write_time(dir_ / "copy"), fs::last_write_time(dir_ / "src"));

  // Source and copy now differ, so a second copy that replaced the target would be noticed.
  write_file(dir_ / "src", "changed");
  EXPECT_EQ(*copy_file_exclusive(dir_ / "src", dir_ / "copy"), CopyOutcome::TargetExists);
  EXPECT_EQ(read_file(dir_ / "copy"), "content");

  // A link planted at the target name is neither followed nor replaced.
  write_file(dir_ / "victim", "victim");
  fs::create_symlink(dir_ / "victim", dir_ / "planted");
  // A check that follows links would call this name free, and opening it for writing would create
  // "absent". The copy must count the link itself as an existing target.
  fs::create_symlink(dir_ / "absent", dir_ / "dangling");
  EXPECT_EQ(*copy_file_exclusive(dir_ / "src", dir_ / "planted"), CopyOutcome::TargetExists);
  EXPECT_EQ(*copy_file_exclusive(dir_ / "src", dir_ / "dangling"), CopyOutcome::TargetExists);
  EXPECT_EQ(read_file(dir_ / "victim"), "victim");
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(FileReplaceTest, FailedCopyReportsTheSystemText) {
  write_file(dir_ / "src", "content");
  // Linux file systems commonly allow 255 bytes in a name, so 300 fails when the target is
  // created.
  EXPECT_EQ(copy_file_exclusive(dir_ / "src", dir_ / std::string(300, 'n')).message(),
            "File name too long (os error 36)");
  EXPECT_EQ(copy_file_exclusive(dir_ / "missing", dir_ / "copy").message(),
            "No such file or directory (os error 2)");
  // A failed copy must not leave an empty target, which would block the next attempt with
  // TargetExists.
  EXPECT_FALSE(fs::exists(dir_ / "copy"));
}

// Each step of a replace fails in turn, N = 0, 1, 2... until the replace succeeds. Every
// failure is reported and leaves the old file whole (or none, if there was none) and no
// temporary file beside it; the success leaves the new content whole.
TEST_F(FileReplaceTest, FailureAtEachStepLeavesTheOldFileWhole) {
  using enum ReplaceStep;
  // The failing steps are listed in the order in which they run. SetMode appears only when a file
  // exists already, since only then is there a mode to carry over.
  const struct {
    const char* name;
    std::optional<std::string> old;
    std::vector<ReplaceStep> failing;
  } cases[] = {
      {"existing file",
       std::string(1 << 20, 'a'),
       {CreateTemp, Write, SetMode, Sync, Close, Rename}},
      {"no file yet", std::nullopt, {CreateTemp, Write, Sync, Close, Rename}},
  };
  // Large enough that the half written before a failed write is plain to see.
  const std::string next(1 << 20, 'b');
  const fs::path file = dir_ / "openclaw.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.old) {
      write_file(file, *c.old);
      ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    }
    const std::vector<std::string> before = names();

    std::vector<ReplaceStep> failed;
    // For the existing file, N = 0 fails CreateTemp and N = 5 fails Rename; N = 6 fails
    // SyncFolder, where the replace succeeds and the loop ends. Without an old file there is one
    // step less, so the success comes at N = 5.
    for (int n = 0;; ++n) {
      // Bounds the loop in case a fault is reported as a failure for ever.
      ASSERT_LT(n, 20) << "the replace never succeeded";
      ReplaceFaults faults(n);
      const Status replaced = replace_file_atomically_with_faults(file, next, faults);
      // A fault must have been used in every round. A success without one would mean that the
      // steps ran out before the folder sync was tried.
      ASSERT_TRUE(faults.failed().has_value()) << "step " << n << " was never reached";
      if (replaced.ok()) {
        // The folder sync comes after the rename: the new content is in place, so its
        // failure is no failure of the replace.
        EXPECT_EQ(*faults.failed(), SyncFolder);
        break;
      }
      failed.push_back(*faults.failed());
      EXPECT_EQ(replaced.message(), "Input/output error (os error 5)") << "step " << n;
      if (c.old) {
        EXPECT_EQ(read_file(file), *c.old) << "step " << n;
      } else {
        EXPECT_FALSE(fs::exists(file)) << "step " << n;
      }
      // The names must match those from before the attempt, so a temporary file left by the failed
      // step shows up here.
      EXPECT_EQ(names(), before) << "step " << n;
    }
    EXPECT_EQ(failed, c.failing);
    EXPECT_EQ(read_file(file), next);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"openclaw.json"});
  }
}

// A writer killed at any point of a replace leaves the old or the new file whole.
TEST_F(FileReplaceTest, WriterKilledMidWriteLeavesAWholeFile) {
  const fs::path file = dir_ / "openclaw.json";
  // 8 MiB makes a write last long enough for a kill to land in the middle of it. Each content is a
  // single repeated letter, so a mixed or shortened file equals neither.
  const std::string first(8 << 20, 'a');
  const std::string second(8 << 20, 'b');
  write_file(file, first);

  // One replace is timed to scale the random delays to this machine; the next one puts the first
  // content back.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(replace_file_atomically(file, second).ok());
  auto one_write = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(replace_file_atomically(file, first).ok());

  std::mt19937 random(std::random_device{}());
  // The delay runs from zero to three writes, taking a write as at least 1000 microseconds. If one
  // write takes 20000, the kill comes between 0 and 60000 microseconds, so it can hit the start or
  // any step of the first few replaces.
  std::uniform_int_distribution<long> delay(0, 3 * std::max<long>(one_write.count(), 1000));
  for (int round = 0; round < 12; ++round) {
    auto child = tolvane::testing::run_in_child(
        [&]() -> std::string {
          // The loop never ends by itself, so the child can only stop by being killed, which is
          // checked below. Switching between the contents makes each replace a real change.
          for (bool flip = false;; flip = !flip) {
            (void)replace_file_atomically(file, flip ? first : second);
          }
        },
        std::chrono::microseconds(delay(random)));
    ASSERT_TRUE(child.killed) << "round " << round;
    // Either content is right, depending on when the kill came. The folder's names are not
    // compared here, because a killed writer has no chance to remove its temporary file.
    std::string now = read_file(file);
    ASSERT_TRUE(now == first || now == second)
        << "round " << round << ": " << now.size() << " bytes";
  }
}

}  // namespace
}  // namespace tolvane::platform
