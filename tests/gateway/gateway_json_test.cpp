#include "gateway/gateway_json.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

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
  json doc = {{"a", std::string("\xFF")}};
  EXPECT_FALSE(pretty_json(doc, TrailingNewline::Yes).ok());
}

TEST_F(GatewayJsonTest, ReadsUtf8TextOrReportsWhy) {
  auto missing = read_json_file_text(config_path());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  write_config("{\"a\": \"中\"}");
  EXPECT_EQ(**read_json_file_text(config_path()), "{\"a\": \"中\"}");

  write_config("{\"a\": \"\xC3\x28\"}");
  EXPECT_EQ(read_json_file_text(config_path()).message(), "stream did not contain valid UTF-8");
}

TEST_F(GatewayJsonTest, BackupCopiesOfOneSecondNeverReplaceEachOther) {
  const std::string stamp = "20240314-093005";
  std::vector<fs::path> copies;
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

  fs::create_directory(config_path());
  auto folder = make_backup_copy(config_path());
  ASSERT_TRUE(folder.ok());
  EXPECT_FALSE(folder->has_value());
  EXPECT_EQ(other_files(), std::vector<std::string>{});
}

TEST_F(GatewayJsonTest, BackupFailuresAreReported) {
  const fs::path cwd = fs::current_path();
  fs::current_path(openclaw_dir());
  write_file("relative.json", "{}");
  auto no_folder = make_backup_copy(fs::path("relative.json"));
  fs::current_path(cwd);
  EXPECT_EQ(no_folder.message(), "无效配置路径");
  // Names longer than the file system allows make the copy itself fail.
  const fs::path long_name = openclaw_dir() / std::string(230, 'c');
  write_file(long_name, "{}");
  EXPECT_EQ(make_backup_copy(long_name).message(), "File name too long (os error 36)");
}

TEST_F(GatewayJsonTest, WriteDocumentReplacesTheFileClosedToOthers) {
  write_config("{\"old\": true}\n");
  ASSERT_EQ(::chmod(config_path().c_str(), 0644), 0);
  ASSERT_TRUE(
      write_json_document(config_path(), json{{"b", 1}, {"a", 2}}, TrailingNewline::Yes).ok());
  EXPECT_EQ(read_config(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  json bad = {{"a", std::string("\xFF")}};
  auto failed = write_json_document(config_path(), bad, TrailingNewline::Yes);
  EXPECT_TRUE(failed.message().starts_with("序列化配置失败: ")) << failed.message();
  EXPECT_EQ(read_config(), "{\n  \"a\": 2,\n  \"b\": 1\n}\n");
}

}  // namespace
}  // namespace tolvane
