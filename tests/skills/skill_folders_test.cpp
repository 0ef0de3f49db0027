/*
 * Checks the rules for the folder that holds installed skills: which names are accepted, how the
 * root is found and made, what counts as a skill, and what may be deleted. The fixture keeps the
 * skills in a folder under a temporary home; add_skill() fills it and list() reads it back through
 * the real listing. The earlier tests call the functions directly, and the last one goes through
 * the named commands, with a fake app and scripted dialogs in place of the user.
 */
#include "skills/skill_folders.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/test_files.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::write_file;

class SkillFoldersTest : public testing::GatewayHomeTest {
 protected:
  fs::path skills() const { return root_ / "skills"; }
  void add_skill(const std::string& slug) const {
    write_file(skills() / slug / "SKILL.md", "---\nname: " + slug + "\n---\n");
  }
  // A failed listing marks the test as failed and gives null JSON instead of reading a value that
  // is not there.
  json list() const {
    auto listed = list_installed(skills().string());
    EXPECT_TRUE(listed) << listed.message();
    return listed ? *listed : json();
  }
};

TEST(SlugRule, TrimsAndRefusesAnythingButOneFolderName) {
  // The length is given because the constructor for plain C strings would stop at the NUL and
  // leave just the a.
  const std::string nul("a\0b", 3);
  const struct {
    std::string slug;
    std::string answer;  // the slug, or the error
    bool ok;
  } cases[] = {
      {"  my-skill \t", "my-skill", true},
      {"Zeta", "Zeta", true},
      {"a.b", "a.b", true},
      {"", std::string(kEmptySlug), false},
      {"   ", std::string(kEmptySlug), false},
      {"a/b", std::string(kSlugSeparator), false},
      {"a\\b", std::string(kSlugSeparator), false},
      {"..", std::string(kSlugSeparator), false},
      {"x..y", std::string(kSlugSeparator), false},
      {".", std::string(kSlugDotOrNul), false},
      {" . ", std::string(kSlugDotOrNul), false},
      {nul, std::string(kSlugDotOrNul), false},
  };
  // A lone dot is refused but a.b is accepted; two dots in a row are refused anywhere, as in x..y.
  for (const auto& c : cases) {
    auto slug = validate_slug(c.slug);
    ASSERT_EQ(static_cast<bool>(slug), c.ok) << c.slug;
    EXPECT_EQ(c.ok ? *slug : slug.message(), c.answer) << c.slug;
  }
}

TEST_F(SkillFoldersTest, ResolvesBlankToTheDefaultRootAndCreatesMissingOnes) {
  auto blank = resolve_install_root("  ");
  ASSERT_TRUE(blank) << blank.message();
  EXPECT_EQ(*blank, fs::canonical(openclaw_dir() / "workspace" / "skills"));
  EXPECT_EQ(*default_install_root(), openclaw_dir() / "workspace" / "skills");

  fs::create_symlink(root_, root_ / "via-link");
  // The surrounding blanks are trimmed, the two missing folders are made, and the answer is the
  // real path with via-link resolved.
  auto created = resolve_install_root(" " + (root_ / "via-link" / "a" / "b").string() + "\n");
  ASSERT_TRUE(created) << created.message();
  EXPECT_EQ(*created, fs::canonical(root_) / "a" / "b");
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));

  // A plain file in the middle of the path makes folder creation fail.
  write_file(root_ / "file", "x");
  auto blocked = resolve_install_root((root_ / "file" / "sub").string());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.message().starts_with("无法创建或使用安装目录: ")) << blocked.message();
}

TEST_F(SkillFoldersTest, FindsTheMarkerUpToTwoLevelsBelowInAnyCase) {
  const struct {
    std::string file;
    bool found;
  } cases[] = {
      {"SKILL.md", true},        {"a/SKILL.md", true}, {"a/b/SKILL.md", true},
      {"a/b/c/SKILL.md", false}, {"Skill.Md", true},   {"skill.md.txt", false},
      {"SKILL.md/inner", false},  // a folder named SKILL.md is no marker
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, so a marker from an earlier case cannot be found by mistake.
    // Two levels down, a/b/SKILL.md still counts, but a/b/c/SKILL.md does not.
    const fs::path folder = root_ / ("case" + std::to_string(n++));
    write_file(folder / c.file, "x");
    EXPECT_EQ(find_skill_md(folder, kMarkerDepth), c.found) << c.file;
  }
  EXPECT_FALSE(find_skill_md(root_ / "missing", kMarkerDepth));
}

TEST_F(SkillFoldersTest, ListsSkillsInByteOrderWithTheirProvenance) {
  for (const char* slug :
       {"alpha", "Zeta", "ab", "abc", "empty-registry", "not-json", "numbered"}) {
    add_skill(slug);
  }
  // None of the next four appears in the list: no-marker has no SKILL.md, deep has it three levels
  // down, linked is a symlink, and the last has the staging prefix.
  fs::create_directories(skills() / "no-marker" / "docs");
  write_file(skills() / "deep" / "a" / "b" / "c" / "SKILL.md", "x");
  fs::create_directory_symlink(skills() / "alpha", skills() / "linked");
  write_file(skills() / (std::string(kStagingPrefix) + "left") / "skill" / "SKILL.md", "x");
  write_file(skills() / "abc" / ".clawhub" / "origin.json",
             R"({"registry": "https://hub.example", "installedVersion": "1.2.0", "version": 1})");
  // An empty registry is still text and makes the skill a clawhub one; broken JSON or a number
  // does not.
  write_file(skills() / "empty-registry" / ".clawhub" / "origin.json", R"({"registry": ""})");
  write_file(skills() / "not-json" / ".clawhub" / "origin.json", "{registry");
  write_file(skills() / "numbered" / ".clawhub" / "origin.json",
             R"({"registry": 7, "installedVersion": 3})");

  const json listed = list();
  std::vector<std::string> slugs;
  for (const auto& entry : listed) slugs.push_back(entry["slug"]);
  // Bytes are compared, so the capital Z (0x5A) comes before the small a (0x61), and ab before
  // abc.
  EXPECT_EQ(slugs, (std::vector<std::string>{"Zeta", "ab", "abc", "alpha", "empty-registry",
                                             "not-json", "numbered"}));
  // Listed paths are built on the canonical root, so a temporary folder behind a link still
  // matches.
  const fs::path canonical = fs::canonical(skills());
  EXPECT_EQ(listed[0], (json{{"slug", "Zeta"},
                             {"path", (canonical / "Zeta").string()},
                             {"source", "local"},
                             {"registry", nullptr},
                             {"installedVersion", nullptr}}));
  EXPECT_EQ(listed[2]["source"], "clawhub");
  EXPECT_EQ(listed[2]["registry"], "https://hub.example");
  EXPECT_EQ(listed[2]["installedVersion"], "1.2.0");
  EXPECT_EQ(listed[4]["source"], "clawhub");
  EXPECT_EQ(listed[4]["registry"], "");
  EXPECT_EQ(listed[5]["source"], "local");
  EXPECT_EQ(listed[5]["registry"], nullptr);
  EXPECT_EQ(listed[6]["source"], "local");
  EXPECT_EQ(listed[6]["installedVersion"], nullptr);
}

TEST_F(SkillFoldersTest, DeletesOnlySkillsAndEmptyFoldersStrictlyInsideTheRoot) {
  add_skill("gone");
  // An empty folder may be deleted without a marker, as it holds no files to lose.
  fs::create_directories(skills() / "empty");
  write_file(root_ / "home" / "Documents" / "thesis.txt", "years of work");
  add_skill("kept");
  fs::create_directory_symlink(skills() / "kept", skills() / "link-in");
  fs::create_directory_symlink(root_ / "home" / "Documents", skills() / "link-out");
  write_file(skills() / "plain-file", "x");

  EXPECT_TRUE(delete_skill(skills().string(), " gone "));
  EXPECT_FALSE(fs::exists(skills() / "gone"));
  EXPECT_TRUE(delete_skill(skills().string(), "empty"));
  EXPECT_FALSE(fs::exists(skills() / "empty"));

  // The link goes; the skill it led to stays.
  EXPECT_TRUE(delete_skill(skills().string(), "link-in"));
  // symlink_status looks at the link itself; exists() on the path would follow it and say false
  // for a link whose target was gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(skills() / "link-in")));
  EXPECT_TRUE(fs::exists(skills() / "kept" / "SKILL.md"));

  // The causes differ: link-out leads out of the root, plain-file is no folder, and Documents has
  // content but no marker.
  const struct {
    std::string root;
    std::string slug;
    std::string_view error;
  } refused[] = {
      {skills().string(), "missing", kSkillMissing},
      {skills().string(), "link-out", kOutsideRoot},
      {skills().string(), "plain-file", kNotASkill},
      // A page may name any folder as the root: a user's folder is not a skill.
      {(root_ / "home").string(), "Documents", kNotASkill},
      {skills().string(), ".", kSlugDotOrNul},
  };
  for (const auto& c : refused) {
    Status deleted = delete_skill(c.root, c.slug);
    ASSERT_FALSE(deleted) << c.slug;
    EXPECT_EQ(deleted.message(), c.error) << c.slug;
  }
  // An error text alone would not show that the files survived, so they are looked at too.
  EXPECT_EQ(testing::read_file(root_ / "home" / "Documents" / "thesis.txt"), "years of work");
  EXPECT_TRUE(fs::is_symlink(skills() / "link-out"));
  EXPECT_TRUE(fs::exists(skills() / "plain-file"));
}

TEST_F(SkillFoldersTest, CommandsAnswerTheRootListingAndPickedPaths) {
  testing::FakeApp app;
  auto root = testing::call_command("skills_default_install_root", json::object(), app);
  ASSERT_TRUE(root) << root.message();
  EXPECT_EQ(*root, (openclaw_dir() / "workspace" / "skills").string());
  // Asking for the default root only names it; resolve_install_root is what creates the folder.
  EXPECT_FALSE(fs::exists(openclaw_dir() / "workspace"));

  add_skill("one");
  auto listed =
      testing::call_command("skills_list_installed", {{"installRoot", skills().string()}}, app);
  ASSERT_TRUE(listed) << listed.message();
  EXPECT_EQ(listed->size(), 1u);
  auto deleted = testing::call_command("skills_delete",
                                       {{"installRoot", skills().string()}, {"slug", "one"}}, app);
  ASSERT_TRUE(deleted) << deleted.message();
  EXPECT_EQ(*deleted, nullptr);

  testing::ScriptedDialogs dialogs;
  testing::ScopedDialogs scoped(dialogs);
  // With no answer scripted, the command gives null and not an error.
  EXPECT_EQ(*testing::call_command("skills_pick_zip_file", json::object(), app), nullptr);
  dialogs.answer = "/tmp/skill.zip";
  EXPECT_EQ(*testing::call_command("skills_pick_zip_file", json::object(), app), "/tmp/skill.zip");
  dialogs.answer = "/tmp/my skill";
  EXPECT_EQ(*testing::call_command("skills_pick_folder", json::object(), app), "/tmp/my skill");
  // The unanswered dialog is recorded too, which makes two zip dialogs; the folder picker has its
  // own list.
  ASSERT_EQ(dialogs.opened.size(), 2u);
  ASSERT_EQ(dialogs.opened[0].filters.size(), 1u);
  EXPECT_EQ(dialogs.opened[0].filters[0].name, "ZIP");
  EXPECT_EQ(dialogs.opened[0].filters[0].extensions, std::vector<std::string>{"zip"});
  EXPECT_FALSE(dialogs.opened[0].title || dialogs.opened[0].start_folder);
  ASSERT_EQ(dialogs.picked.size(), 1u);
  EXPECT_FALSE(dialogs.picked[0].title || dialogs.picked[0].start_folder);
}

}  // namespace
}  // namespace tolvane::skills
