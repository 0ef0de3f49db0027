/*
 * Checks that packaged skill folders are copied into the workspace without replacing what the user
 * has there. One test runs the real install on the folder shipped beside the executable and reads
 * the launch log; the other builds a small bundle by hand and collects the reported lines through
 * run(). In both, the target folder itself decides: a name already taken there stops the copy, and
 * a missing one brings it back.
 */
#include "skills/bundled_skills.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/gateway_home.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

class BundledSkillsTest : public testing::GatewayHomeTest {
 protected:
  Lines run(const std::optional<fs::path>& bundle) {
    Lines lines;
    install_bundled_skills_from(bundle, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
  }
  fs::path skills_root() const { return openclaw_dir() / "workspace" / "skills"; }
};

TEST_F(BundledSkillsTest, TheShippedFolderIsCopiedOnceAndComesBackWhenDeleted) {
  // The build copies the repository's skills/ beside the executable.
  install_bundled_skills();
  const std::string log = launch_log();
  EXPECT_NE(log.find("bundled skills: installed tolvane-workspace-notes"), std::string::npos)
      << log;
  EXPECT_NE(log.find("bundled skills: installed tolvane-file-report"), std::string::npos);
  EXPECT_NE(log.find("bundled skills: 2 new skill folder(s) under workspace/skills"),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(skills_root() / "tolvane-workspace-notes" / "SKILL.md"));

  // The user's changes survive the next start, which copies and logs nothing.
  testing::write_file(skills_root() / "tolvane-file-report" / "SKILL.md", "mine");
  const auto size = log.size();
  install_bundled_skills();
  EXPECT_EQ(launch_log().size(), size) << launch_log().substr(size);
  EXPECT_EQ(testing::read_file(skills_root() / "tolvane-file-report" / "SKILL.md"), "mine");

  fs::remove_all(skills_root() / "tolvane-workspace-notes");
  install_bundled_skills();
  // The search starts at the old length, so only lines added by this last run can match.
  EXPECT_NE(launch_log().find("bundled skills: 1 new skill folder(s)", size), std::string::npos);
}

TEST_F(BundledSkillsTest, OnlyFoldersWithTheirOwnMarkerAreInstalled) {
  const fs::path bundle = root_ / "bundle";
  // The marker's name is matched in any case, and the folder's deeper files come along with it.
  testing::write_file(bundle / "upper" / "skill.MD", "---\nname: upper\n---\n");
  testing::write_file(bundle / "upper" / "ref" / "notes.txt", "deep");
  // This marker belongs to inner, not to nested, so nested is not a skill here.
  testing::write_file(bundle / "nested" / "inner" / "SKILL.md", "x");
  testing::write_file(bundle / "taken" / "SKILL.md", "x");
  testing::write_file(bundle / "as-file" / "SKILL.md", "x");
  testing::write_file(bundle / "loose.md", "x");
  // Even an empty folder of the same name blocks the copy, and so does a plain file.
  fs::create_directories(skills_root() / "taken");
  testing::write_file(skills_root() / "as-file", "a file of that name");

  EXPECT_EQ(run(bundle), (Lines{"bundled skills: installed upper",
                                "bundled skills: 1 new skill folder(s) under workspace/skills"}));
  EXPECT_EQ(testing::read_file(skills_root() / "upper" / "ref" / "notes.txt"), "deep");
  EXPECT_FALSE(fs::exists(skills_root() / "nested"));
  EXPECT_TRUE(fs::is_empty(skills_root() / "taken"));
  // upper now exists, so a second run copies nothing and reports nothing, not even a count of
  // zero.
  EXPECT_EQ(run(bundle), Lines{});

  EXPECT_EQ(run(std::nullopt), Lines{"bundled skills: no packaged skills/ directory, skip"});
  EXPECT_EQ(run(root_ / "missing"), Lines{"bundled skills: no packaged skills/ directory, skip"});
}

}  // namespace
}  // namespace tolvane::skills
