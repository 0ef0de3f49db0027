/*
 * Tests the shared helpers for JSON config files: strict parsing, sorted printing, reading,
 * replacing a file, and the stamped backup copies next to it. The copy tests mostly pass a fixed
 * stamp, which makes clashes within one second repeatable. Copies and writes belong together:
 * making a copy picks a name that sorts after the existing ones of its second, and a later
 * document write prunes the old copies of the file, so several tests alternate the two and then
 * look at what is left in the folder.
 */
#include "gateway/gateway_json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gateway/backup_copies.hpp"
#include "support/gateway_home.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

class GatewayJsonTest : public tolvane::testing::GatewayHomeTest {};

struct ParseCase {
  const char* name;
  std::string text;
  bool valid;
};

TEST(GatewayJsonParse, AcceptsStandardJsonOnly) {
  // The nesting limit is 128 and counts only brackets outside texts: 500 of them inside a string
  // pass, also after an escaped quote, while 129 real levels fail. The input of 100000 brackets
  // has to be refused without exhausting the stack.
  const std::vector<ParseCase> cases = {
      {"object", R"({"a": [1, 2.5, "x", null, true]})", true},
      {"any root value", "[]", true},
      {"surrounding blanks", " \n {} \r\n\t", true},
      {"brackets inside texts", "{\"a\": \"" + std::string(500, '[') + "\"}", true},
      {"escaped quote before brackets", R"({"a": "\"[[[", "b": {}})", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"ends inside an object", R"({"a": {"b": 1)", false},
      {"empty", "", false},
      {"comment", "{} // note", false},
      {"block comment", "/* x */ {}", false},
      {"trailing comma", R"({"a": 1,})", false},
      {"single quotes", "{'a': 1}", false},
      {"trailing text", "{} x", false},
      {"invalid UTF-8 in a text", "{\"a\": \"\xFF\"}", false},
      {"nested 128 deep", std::string(128, '[') + std::string(128, ']'), true},
      {"nested 129 deep", std::string(129, '[') + std::string(129, ']'), false},
      {"nested far too deep", std::string(100000, '['), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_text(c.text).ok(), c.valid) << c.name;
  }
}

TEST(GatewayJsonPrint, SortsIndentsAndEscapesOnlyWhatItMust) {
  // Keys sort by byte value, so "B" comes before "a". The quote, the backslash, the line end and
  // the control character have to be escaped; the slash and the non-ASCII letters are printed as
  // they are.
  auto doc =
      parse_json_text(R"({"b": {"z": 1, "a": [true, {"y": null, "x": "中文"}], "e": {}, "f": []},)"
                      R"( "a": "q\"\\\n\u0001/é", "B": 2})");
  ASSERT_TRUE(doc.ok());
  const std::string expected =
      "{\n"
      "  \"B\": 2,\n"
      "  \"a\": \"q\\\"\\\\\\n\\u0001/é\",\n"
      "  \"b\": {\n"
      "    \"a\": [\n"
      "      true,\n"
      "      {\n"
      "        \"x\": \"中文\",\n"
      "        \"y\": null\n"
      "      }\n"
      "    ],\n"
      "    \"e\": {},\n"
      "    \"f\": [],\n"
      "    \"z\": 1\n"
      "  }\n"
      "}";
  EXPECT_EQ(*pretty_json(*doc, TrailingNewline::No), expected);
  EXPECT_EQ(*pretty_json(*doc, TrailingNewline::Yes), expected + "\n");
}

TEST(GatewayJsonPrint, RefusesTextThatIsNotUtf8) {
  // The JSON library stores a string without checking its encoding, so the bad byte is first
  // noticed when the document is printed.
  json doc = {{"a", std::string("\xFF")}};
  EXPECT_FALSE(pretty_json(doc, TrailingNewline::Yes).ok());
}

TEST_F(GatewayJsonTest, ReadsUtf8TextOrReportsWhy) {
  // The result has two layers: success without a value means there is no file, while an error
  // means that it could not be read.
  auto missing = read_json_file_text(config_path());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  write_config("{\"a\": \"中\"}");
  EXPECT_EQ(**read_json_file_text(config_path()), "{\"a\": \"中\"}");

  // \xC3 opens a sequence of two bytes, and \x28 cannot be its second.
  write_config("{\"a\": \"\xC3\x28\"}");
  EXPECT_EQ(read_json_file_text(config_path()).message(), "stream did not contain valid UTF-8");
}

TEST_F(GatewayJsonTest, BackupCopiesOfOneSecondNeverReplaceEachOther) {
  const std::string stamp = "20240314-093005";
  std::vector<fs::path> copies;
  // The content changes each round, because an unchanged file would get its earlier copy back
  // instead of a new one.
  for (const char* content : {"first", "second", "third"}) {
    write_config(content);
    auto copy = make_backup_copy_at(config_path(), kBackupInfix, stamp);
    ASSERT_TRUE(copy.ok()) << copy.message();
    ASSERT_TRUE(copy->has_value());
    copies.push_back(**copy);
  }
  EXPECT_EQ(copies[0], openclaw_dir() / "openclaw.json.tolvane-backup-20240314-093005.json");
  EXPECT_EQ(copies[1], openclaw_dir() / "openclaw.json.tolvane-backup-20240314-093005-2.json");
  EXPECT_EQ(copies[2], openclaw_dir() / "openclaw.json.tolvane-backup-20240314-093005-3.json");
  EXPECT_EQ(read_file(copies[0]), "first");
  EXPECT_EQ(read_file(copies[1]), "second");
  EXPECT_EQ(read_file(copies[2]), "third");
}

TEST_F(GatewayJsonTest, BackupCopyIsNamedByTheInfixAndTheCurrentStamp) {
  write_config("{}");
  for (std::string_view infix : {kBackupInfix, kChannelBackupInfix, kSkillBackupInfix}) {
    auto copy = make_backup_copy(config_path(), infix);
    ASSERT_TRUE(copy.ok() && copy->has_value()) << infix;
    // Dots in the infix are escaped so that they match only themselves. The optional number allows
    // for a second copy within the same second.
    const std::string pattern = "openclaw\\.json" +
                                std::regex_replace(std::string(infix), std::regex("\\."), "\\.") +
                                "\\d{8}-\\d{6}(-\\d+)?\\.json";
    EXPECT_TRUE(std::regex_match((*copy)->filename().string(), std::regex(pattern)))
        << (*copy)->filename();
  }
}

TEST_F(GatewayJsonTest, NoCopyOfWhatIsNotARegularFile) {
  auto missing = make_backup_copy(config_path());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  // A folder is treated like a missing file: no error and no copy.
  fs::create_directory(config_path());
  auto folder = make_backup_copy(config_path());
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder->has_value());
  EXPECT_EQ(other_files(), std::vector<std::string>{});
}

TEST_F(GatewayJsonTest, BackupFailuresAreReported) {
  const fs::path cwd = fs::current_path();
  // The working directory moves there so that the bare name points at a real file. What fails is
  // then the path itself, which has no folder part.
  fs::current_path(openclaw_dir());
  write_file("relative.json", "{}");
  auto no_folder = make_backup_copy(fs::path("relative.json"));
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked.
  fs::current_path(cwd);
  EXPECT_EQ(no_folder.message(), "无效配置路径");
  // Names longer than the file system allows make the copy itself fail.
  const fs::path long_name = openclaw_dir() / std::string(230, 'c');
  write_file(long_name, "{}");
  EXPECT_EQ(make_backup_copy(long_name).message(), "File name too long (os error 36)");
}

TEST_F(GatewayJsonTest, WriteDocumentReplacesTheFileClosedToOthers) {
  write_config("{\"old\": true}\n");
  // Starts out readable by others, so 0600 afterwards shows that the old file's mode is not
  // carried over.
  ASSERT_EQ(::chmod(config_path().c_str(), 0644), 0);
  ASSERT_TRUE(
      write_json_document(config_path(), json{{"b", 1}, {"a", 2}}, TrailingNewline::Yes).ok());
  EXPECT_EQ(read_config(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Printing fails before the file is touched, so the document written above is still there.
  json bad = {{"a", std::string("\xFF")}};
  auto failed = write_json_document(config_path(), bad, TrailingNewline::Yes);
  EXPECT_TRUE(failed.message().starts_with("序列化配置失败: ")) << failed.message();
  EXPECT_EQ(read_config(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}

TEST(BackupCopyOrder, OnlyStampedNamesOfTheFileOrderByStampThenSuffix) {
  const std::string prefix = "openclaw.json.tolvane-backup-";
  // A name without a suffix ranks as 1, and written suffixes start at 2. "-1" and "-02" are
  // refused, as they would give a second name to a rank that already has one.
  const struct {
    const char* name;
    std::optional<BackupOrder> order;
  } cases[] = {
      {"openclaw.json.tolvane-backup-20240314-093005.json", BackupOrder{"20240314-093005", 1}},
      {"openclaw.json.tolvane-backup-20240314-093005-2.json", BackupOrder{"20240314-093005", 2}},
      {"openclaw.json.tolvane-backup-20240314-093005-1000.json",
       BackupOrder{"20240314-093005", 1000}},
      {"openclaw.json.tolvane-backup-20240314-093005-1.json", std::nullopt},
      {"openclaw.json.tolvane-backup-20240314-093005-02.json", std::nullopt},
      {"openclaw.json.tolvane-backup-20240314-093005-x.json", std::nullopt},
      {"openclaw.json.tolvane-backup-20240314-093005-.json", std::nullopt},
      {"openclaw.json.tolvane-backup-2024031-4093005.json", std::nullopt},
      {"openclaw.json.tolvane-backup-x.json", std::nullopt},
      {"openclaw.json.tolvane-backup-.json", std::nullopt},
      {"openclaw.json.tolvane-backup-20240314-093005.JSON", std::nullopt},
      {"models.json.tolvane-backup-20240314-093005.json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_copy_order(c.name, prefix), c.order) << c.name;
  // Suffixes compare as numbers; as text, "10" would come before "9".
  EXPECT_LT(*backup_copy_order("p20240314-093005-9.json", "p"),
            *backup_copy_order("p20240314-093005-10.json", "p"));
  // The stamp outweighs the suffix: the first copy of a later second is newer than number 99 of
  // the one before.
  EXPECT_LT(*backup_copy_order("p20240314-093005-99.json", "p"),
            *backup_copy_order("p20240314-093006.json", "p"));
}

// Copies are bounded per file and kind after each write; the copy the write just made stays even
// when its stamp is not among the newest, and names this application does not make are left.
TEST_F(GatewayJsonTest, AWriteKeepsTheNewestCopiesOfEachKind) {
  std::vector<fs::path> made;
  for (int i = 0; i < 14; ++i) {
    write_config("{\"n\": " + std::to_string(i) + "}");
    // Stamps out of order: the name, not the order of making, decides.
    const std::string stamp = fmt::format("202403{:02}-093005", 20 - i);
    auto copy = make_backup_copy_at(config_path(), kBackupInfix, stamp);
    ASSERT_TRUE(copy.ok() && copy->has_value());
    made.push_back(**copy);
  }
  // Older than all the others but of another kind, so it must not be counted against their limit.
  auto skill = make_backup_copy_at(config_path(), kSkillBackupInfix, "20240101-000000");
  const fs::path planted = openclaw_dir() / "openclaw.json.tolvane-backup-mine.json";
  write_file(planted, "{}");

  // Passing the last copy protects it. Of the four beyond the ten newest, 20240310 to 20240308 are
  // removed and 20240307 stays.
  ASSERT_TRUE(
      write_json_document(config_path(), json::object(), TrailingNewline::Yes, made.back()).ok());
  // Stamps 20240320 down to 20240311 are the ten newest; 20240307 was just made.
  std::vector<std::string> expected;
  // Twelve names in all: the ten newest, the protected copy and the planted file, whose name has
  // no stamp.
  for (int i = 0; i < 10; ++i) expected.push_back(made[i].filename().string());
  expected.push_back(made.back().filename().string());
  expected.push_back(planted.filename().string());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(openclaw_dir())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("openclaw.json.tolvane-backup-")) kept.push_back(name);
  }
  // A directory is listed in no fixed order, so both lists are sorted before the comparison.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, expected);
  EXPECT_TRUE(fs::exists(**skill));
}

TEST_F(GatewayJsonTest, AnUnchangedFileIsNotCopiedTwice) {
  write_config("{\"a\": 1}");
  auto first = make_backup_copy_at(config_path(), kBackupInfix, "20240314-093005");
  // The stamp is a second later but the content is the same, so the path of the first copy comes
  // back and no file is added.
  auto again = make_backup_copy_at(config_path(), kBackupInfix, "20240314-093006");
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ(**again, **first);
  write_config("{\"a\": 2}");
  auto changed = make_backup_copy_at(config_path(), kBackupInfix, "20240314-093007");
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(**changed, **first);
  EXPECT_EQ(read_file(**changed), "{\"a\": 2}");
}

// A prune frees the low suffixes of a busy second; a later copy in that second must not take one
// of them, or it would sort as the oldest and be the next one pruned.
TEST_F(GatewayJsonTest, ACopyAfterAPruneStillSortsNewest) {
  const std::string stamp = "20240314-093005";
  // Makes the plain name and then the suffixes -2 to -12, twelve copies in one second.
  for (int i = 0; i < 12; ++i) {
    write_config("{\"n\": " + std::to_string(i) + "}");
    ASSERT_TRUE(make_backup_copy_at(config_path(), kBackupInfix, stamp).ok());
  }
  // No copy is named for protection here, so the ten newest stay and the two lowest, the plain
  // name and -2, are removed.
  ASSERT_TRUE(write_json_document(config_path(), json::object(), TrailingNewline::No).ok());
  EXPECT_FALSE(fs::exists(backup_copy_path(config_path(), kBackupInfix, stamp)));

  // The file now holds an empty object, which differs from the last copy, so a new one is due. It
  // gets the number after the highest in use, -13, although lower names are free.
  auto copy = make_backup_copy_at(config_path(), kBackupInfix, stamp);
  ASSERT_TRUE(copy.ok() && copy->has_value());
  EXPECT_EQ(**copy, backup_copy_path(config_path(), kBackupInfix, stamp + "-13"));
  ASSERT_TRUE(write_json_document(config_path(), json{{"a", 1}}, TrailingNewline::No).ok());
  EXPECT_TRUE(fs::exists(**copy));
  // The list runs from newest to oldest, so the copy just made has to be in front even after the
  // second prune.
  EXPECT_EQ(stamped_backup_copies(config_path(), kBackupInfix).front(), **copy);
}

}  // namespace
}  // namespace tolvane
