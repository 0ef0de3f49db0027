/*
 * Tests installing skills from Base64 text, zip files and folders into root_/skills, checking the
 * returned result or message and then what is on disk. The fixture writes a zip, reads its bytes
 * back and sends them through install_zip_base64. Tests of a failed replace install a first
 * version, make the second install fail, and expect the first one's content unchanged. A few cases
 * call unpack_zip_bytes or safe_entry_components directly, or go through the command table.
 */
#include "skills/skill_install.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "files/zip_fixture.hpp"
#include "skills/skill_folders.hpp"
#include "skills/zip_unpack.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/gateway_home.hpp"
#include "support/test_files.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;
using testing::ZipFixtureEntry;

std::string base64_of(const std::string& bytes) {
  // The length is passed along with the pointer, so zero bytes inside a zip do not cut the data
  // short.
  return base64_encode({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

class SkillInstallTest : public testing::GatewayHomeTest {
 protected:
  fs::path skills() const { return root_ / "skills"; }
  // Resolves links in the skills folder so that the result can be compared with the paths an
  // install reports. canonical throws when that folder does not exist, so an install or
  // create_directories must come first; the skill itself may be missing.
  fs::path skill(const std::string& slug) const { return fs::canonical(skills()) / slug; }

  std::string zip_bytes(const std::vector<ZipFixtureEntry>& entries) {
    // Each call reuses this one file, so a test keeps the returned bytes rather than the path.
    const fs::path file = root_ / "archive.zip";
    testing::write_zip(file, entries);
    return read_file(file);
  }

  Result<json> install(const std::string& slug, const std::vector<ZipFixtureEntry>& entries,
                       const std::optional<json>& origin = std::nullopt,
                       const BeforeSwap& before_swap = {}) {
    return install_zip_base64(skills().string(), slug, base64_of(zip_bytes(entries)), origin,
                              before_swap);
  }

  // Nothing but the skills: no staging folder was left behind.
  std::vector<std::string> root_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(skills())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Names split at both slash kinds, and "." parts are dropped: "a\b/c.md" gives a, b, c.md. A ".."
// part is refused even where the path would stay inside, as in "a/..". A part that begins with one
// letter and a colon is refused at any depth, so "a:b.md" and "a/d:/x" fail while "ab:c.md"
// passes.
TEST(ZipEntryNames, RefusesEscapesAndKeepsDotComponents) {
  const struct {
    std::string name;
    std::optional<std::vector<std::string>> components;
  } cases[] = {
      {"SKILL.md", std::vector<std::string>{"SKILL.md"}},
      {"./SKILL.md", std::vector<std::string>{"SKILL.md"}},
      {"a\\b/c.md", std::vector<std::string>{"a", "b", "c.md"}},
      {"dir/", std::vector<std::string>{"dir"}},
      {"ab:c.md", std::vector<std::string>{"ab:c.md"}},
      {"a:b.md", std::nullopt},
      {"../x", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"C:x", std::nullopt},
      {"a/d:/x", std::nullopt},
      {"a\\..\\..\\x", std::nullopt},
      {"a/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_entry_components(c.name), c.components) << c.name;
}

TEST_F(SkillInstallTest, UnsafeNamesAreRefusedAndTheOldSkillStays) {
  ASSERT_TRUE(install("s", {{"SKILL.md", "v1"}}));
  for (const std::string name : {"../x", "/x", "C:/x", "a\\..\\..\\x"}) {
    // The valid SKILL.md comes before the bad entry, so one bad name must sink the whole archive
    // and not just be skipped.
    auto result = install("s", {{"SKILL.md", "v2"}, {name, "evil"}});
    ASSERT_FALSE(result) << name;
    // The message repeats the name as the archive spells it, backslashes included.
    EXPECT_EQ(result.message(), "zip 内包含不安全路径: " + name);
  }
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "v1");
  // Seen from the skills folder, "../x" would land here. An x written one level lower would show
  // up in root_names() instead.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_EQ(root_names(), std::vector<std::string>{"s"});

  auto dotted = install("s", {{"./SKILL.md", "v3"}});
  ASSERT_TRUE(dotted) << dotted.message();
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "v3");
}

TEST_F(SkillInstallTest, LinkEntriesBecomePlainFiles) {
  fs::create_directories(skills());
  // 0120777 is a Unix mode in octal: the symbolic link type 0120000 plus permissions 0777. For
  // such an entry the data is the link's target.
  auto result = install("s", {{"SKILL.md", "x"},
                              {"escape", "/etc/passwd", false, 0120777},
                              {"escape-dir", "..", false, 0120777}});
  ASSERT_TRUE(result) << result.message();
  for (const char* name : {"escape", "escape-dir"}) {
    // symlink_status does not follow links. A plain status call would follow "escape" to a regular
    // file and pass even if a link had been made.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(skill("s") / name))) << name;
  }
  EXPECT_EQ(read_file(skill("s") / "escape"), "/etc/passwd");
}

TEST_F(SkillInstallTest, AnArchiveThatInflatesPastTheCapIsStoppedWhileWriting) {
  fs::create_directories(skills());
  // 4 MiB of zeros, four times the 1 MiB cap passed to unpack_zip_bytes below.
  const std::string bytes = zip_bytes({{"SKILL.md", "x"}, {"zeros", std::string(4u << 20, '\0')}});
  ASSERT_LT(bytes.size(), 64u << 10);  // a real bomb: far smaller than it inflates
  const fs::path into = root_ / "into";
  fs::create_directories(into);
  Status unpacked = unpack_zip_bytes(
      {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, into, 1u << 20);
  ASSERT_FALSE(unpacked);
  // The text names 1GB although the cap here is 1 MiB: the wording does not follow the argument.
  EXPECT_EQ(unpacked.message(), "zip 解压后的内容超过 1GB");
  // Allows 64 KiB of overshoot, 1,114,112 bytes in all, far below the full 4 MiB. file_size throws
  // on a missing file, so this also expects the partly written file to remain after the failure.
  EXPECT_LE(fs::file_size(into / "zeros"), (1u << 20) + (64u << 10));
}

TEST_F(SkillInstallTest, MarkerDepthLayoutAndOrigin) {
  // The marker sits three folders down and is not accepted, while the next install shows that one
  // folder down is.
  auto deep = install("deep", {{"a/b/c/SKILL.md", "x"}});
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.message(), kNoMarkerInZip);
  EXPECT_FALSE(fs::exists(skills() / "deep"));

  // One top-level folder stays as it is.
  auto nested = install("nested", {{"my-skill/", ""}, {"my-skill/SKILL.md", "x"}},
                        json{{"version", 1},
                             {"registry", "https://hub.example"},
                             {"installedVersion", "2.0.0"},
                             {"slug", "nested"}});
  ASSERT_TRUE(nested) << nested.message();
  // The reported path is the canonical one, which is why skill() resolves the root.
  EXPECT_EQ(*nested, (json{{"ok", true}, {"path", skill("nested").string()}}));
  EXPECT_TRUE(fs::exists(skill("nested") / "my-skill" / "SKILL.md"));
  // Compared byte for byte: two-space indent, a final newline, and keys in alphabetical order
  // because nlohmann::json sorts object members, whatever order the origin was given in.
  EXPECT_EQ(read_file(skill("nested") / ".clawhub" / "origin.json"),
            "{\n  \"installedVersion\": \"2.0.0\",\n  \"registry\": \"https://hub.example\",\n"
            "  \"slug\": \"nested\",\n  \"version\": 1\n}\n");
  auto listed = list_installed(skills().string());
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0]["path"], (*nested)["path"]);
  EXPECT_EQ((*listed)[0]["source"], "clawhub");

  // A new version replaces everything, the provenance file too.
  ASSERT_TRUE(install("nested", {{"SKILL.md", "y"}}, json(nullptr)));
  EXPECT_FALSE(fs::exists(skill("nested") / "my-skill"));
  EXPECT_FALSE(fs::exists(skill("nested") / ".clawhub"));
  EXPECT_EQ((*list_installed(skills().string()))[0]["source"], "local");
}

TEST_F(SkillInstallTest, AFailedReplaceKeepsTheOldSkill) {
  ASSERT_TRUE(install("s", {{"SKILL.md", "v1"}, {"notes.txt", "mine"}}));
  // The hook's error comes back unchanged as the install's message. The new archive has no
  // notes.txt, so finding that file afterwards shows the old folder was neither emptied nor
  // replaced.
  auto failed = install("s", {{"SKILL.md", "v2"}}, std::nullopt,
                        [](const fs::path&) -> Status { return make_error("disk full"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.message(), "disk full");
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "v1");
  EXPECT_EQ(read_file(skill("s") / "notes.txt"), "mine");
  EXPECT_EQ(root_names(), std::vector<std::string>{"s"});

  // The text is valid Base64, so decoding succeeds and the failure comes from reading the zip.
  // Only the start of the message is compared.
  auto broken = install_zip_base64(skills().string(), "s", base64_of("not a zip"), std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.message().starts_with("zip 解析失败: ")) << broken.message();
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "v1");

  // A folder the page names that is no skill is never replaced.
  write_file(root_ / "home" / "Documents" / "thesis.txt", "years of work");
  // Here the install root is "home" and the slug is "Documents", a folder that exists but holds no
  // SKILL.md. The archive itself is valid, so the refusal comes from the target.
  auto over = install_zip_base64((root_ / "home").string(), "Documents",
                                 base64_of(zip_bytes({{"SKILL.md", "x"}})), std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.message(), "覆盖已有技能失败: " + std::string(kNotASkill));
  EXPECT_EQ(read_file(root_ / "home" / "Documents" / "thesis.txt"), "years of work");
}

TEST_F(SkillInstallTest, Base64IsTrimmedButNotUnwrapped) {
  const std::string text = base64_of(zip_bytes({{"SKILL.md", "x"}}));
  ASSERT_TRUE(install_zip_base64(skills().string(), "s", text + "\n", std::nullopt));
  // The line break lands at index 8 and has character code 10, which gives "Invalid symbol 10,
  // offset 8".
  auto wrapped = install_zip_base64(skills().string(), "s",
                                    text.substr(0, 8) + "\n" + text.substr(8), std::nullopt);
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.message(), "zip Base64 解码失败: Invalid symbol 10, offset 8.");
}

TEST_F(SkillInstallTest, SizeLimitsAtTheCommands) {
  testing::FakeApp app;
  ASSERT_TRUE(install("s", {{"SKILL.md", "v1"}}));
  // A stored padding entry makes the archive exactly as large as wanted.
  auto archive_of_size = [&](size_t wanted) {
    const fs::path file = root_ / "sized.zip";
    std::string pad(1000, 'p');
    testing::write_zip(file, {{"SKILL.md", "v2"}, {"pad", pad, true}});
    // Stored data is not compressed, so each added pad byte makes the file one byte larger. If the
    // first archive took 1,200 bytes and 5,000 were wanted, the pad would become 1000 + 5000 -
    // 1200 = 4,800. Adding before subtracting keeps the unsigned sum from wrapping for sizes above
    // the first archive's.
    pad.resize(pad.size() + wanted - fs::file_size(file), 'p');
    testing::write_zip(file, {{"SKILL.md", "v2"}, {"pad", pad, true}});
    EXPECT_EQ(fs::file_size(file), wanted);
    return file;
  };
  const json root = skills().string();

  // archive_of_size returns the same path each time, so this file has to be used before the
  // exact-size archive overwrites it.
  const fs::path over = archive_of_size(kMaxZipBytes + 1);
  for (const auto& [command, argument] :
       {std::pair{"skills_install_zip_path", json(over.string())},
        std::pair{"skills_install_zip_base64", json(base64_of(read_file(over)))}}) {
    const json args = {
        {"installRoot", root},
        {"slug", "s"},
        {command == std::string("skills_install_zip_path") ? "zipPath" : "zipBase64", argument}};
    auto refused = testing::call_command(command, args, app);
    ASSERT_FALSE(refused) << command;
    EXPECT_EQ(refused.message(), kZipTooLarge) << command;
  }
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "v1");

  const fs::path exact = archive_of_size(kMaxZipBytes);
  auto by_path = testing::call_command(
      "skills_install_zip_path",
      {{"installRoot", root}, {"slug", "s"}, {"zipPath", exact.string()}}, app);
  ASSERT_TRUE(by_path) << by_path.message();
  auto by_text = testing::call_command(
      "skills_install_zip_base64",
      {{"installRoot", root}, {"slug", "t"}, {"zipBase64", base64_of(read_file(exact))}}, app);
  ASSERT_TRUE(by_text) << by_text.message();
  // The two routes unpack the same archive, so the padding must have the same size in both skills.
  EXPECT_EQ(fs::file_size(skill("t") / "pad"), fs::file_size(skill("s") / "pad"));

  // The text limit is checked before decoding: at the limit the decoder gets to refuse it.
  for (const size_t length : {kMaxZipBase64, kMaxZipBase64 + 1}) {
    auto result = testing::call_command(
        "skills_install_zip_base64",
        {{"installRoot", root}, {"slug", "s"}, {"zipBase64", std::string(length, '!')}}, app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), length == kMaxZipBase64
                                    ? "zip Base64 解码失败: Invalid symbol 33, offset 0."
                                    : std::string(kZipTooLarge));
  }
}

TEST_F(SkillInstallTest, ZipPathChecks) {
  write_file(root_ / "dir" / "x", "");
  const struct {
    std::string path;
    std::string prefix;
  } cases[] = {
      {(root_ / "missing.zip").string(), "zip 文件无效: "},
      {(root_ / "dir").string(), "zip 路径不是文件"},
  };
  for (const auto& c : cases) {
    auto result = install_zip_path(skills().string(), "s", c.path);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.message().starts_with(c.prefix)) << result.message();
  }
  testing::write_zip(root_ / "ok.zip", {{"SKILL.md", "x"}});
  // The space in front and the newline behind are trimmed before the path is opened.
  auto result = install_zip_path(skills().string(), "s", " " + (root_ / "ok.zip").string() + "\n");
  ASSERT_TRUE(result) << result.message();
}

TEST_F(SkillInstallTest, FolderInstallCopiesAndRefusesOverlappingSources) {
  write_file(root_ / "src" / "SKILL.md", "x");
  write_file(root_ / "src" / "sub" / "data.txt", "data");
  write_file(root_ / "outside.txt", "linked");
  // A link to a file is followed: the installed copy is a regular file with the target's content.
  fs::create_symlink(root_ / "outside.txt", root_ / "src" / "link.txt");
  auto copied = install_from_folder(skills().string(), "s", (root_ / "src").string());
  ASSERT_TRUE(copied) << copied.message();
  EXPECT_EQ(read_file(skill("s") / "sub" / "data.txt"), "data");
  EXPECT_FALSE(fs::is_symlink(skill("s") / "link.txt"));
  EXPECT_EQ(read_file(skill("s") / "link.txt"), "linked");

  write_file(root_ / "bare" / "readme.txt", "x");
  // Gives the installed skill a subfolder with its own marker, so that only the overlap can rule
  // it out as a source.
  write_file(skill("s") / "inner" / "SKILL.md", "x");
  const struct {
    fs::path source;
    std::string error;
  } refused[] = {
      {root_ / "bare", "源目录中未找到 SKILL.md"},
      {root_ / "missing", "源目录无效: "},
      {root_ / "outside.txt", "源路径不是目录"},
      {skill("s"), std::string(kSourceOverlaps)},
      {skill("s") / "inner", std::string(kSourceOverlaps)},
      {root_, std::string(kSourceOverlaps)},
  };
  for (const auto& c : refused) {
    auto result = install_from_folder(skills().string(), "s", c.source.string());
    ASSERT_FALSE(result) << c.source;
    EXPECT_TRUE(result.message().starts_with(c.error)) << result.message();
  }
  // A link to a folder cannot be copied: the copy stops and the installed skill stays.
  write_file(root_ / "with-link" / "SKILL.md", "new");
  fs::create_directory_symlink(root_ / "src" / "sub", root_ / "with-link" / "sub-link");
  auto stopped = install_from_folder(skills().string(), "s", (root_ / "with-link").string());
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.message().ends_with(")")) << stopped.message();  // the system's text
  EXPECT_EQ(read_file(skill("s") / "sub" / "data.txt"), "data");
  // The source held "new", so "x" shows that the stopped copy never reached the installed skill.
  EXPECT_EQ(read_file(skill("s") / "SKILL.md"), "x");
  EXPECT_EQ(root_names(), std::vector<std::string>{"s"});
}

}  // namespace
}  // namespace tolvane::skills
