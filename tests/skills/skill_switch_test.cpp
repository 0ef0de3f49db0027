/*
 * Tests write_open_claw_skill_enabled, which sets skills.entries.<key>.enabled in openclaw.json.
 * Each test prepares the file, calls the function, then checks the returned JSON and the file,
 * along with any backup. Refusals come back as "ok": false with an error text.
 */
#include "skills/skill_switch.hpp"

#include <gtest/gtest.h>

#include "support/gateway_home.hpp"

namespace tolvane::skills {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;

class SkillSwitchTest : public testing::GatewayHomeTest {};

TEST_F(SkillSwitchTest, SetsTheSwitchAfterABackupCopy) {
  const std::string before =
      R"({"gateway":{"port":1},"skills":{"entries":{"a.b":true,"c":{"x":1}}}})";
  write_config(before);
  // The spaces around the key are trimmed, and the dot does not split it into a path.
  auto result = write_open_claw_skill_enabled("  a.b ", false);
  ASSERT_EQ(result["ok"], true) << result.dump();
  const fs::path copy = result["backupPath"].get<std::string>();
  EXPECT_EQ(copy.parent_path(), openclaw_dir());
  EXPECT_TRUE(copy.filename().string().starts_with("openclaw.json.tolvane-skill-backup-"));
  // The backup holds the old text byte for byte, not a reformatted version.
  EXPECT_EQ(testing::read_file(copy), before);

  // The key is one member name; a member that was not an object holds only the switch.
  EXPECT_EQ(json::parse(read_config()), json::parse(R"({"gateway":{"port":1},
                            "skills":{"entries":{"a.b":{"enabled":false},"c":{"x":1}}}})"));
  EXPECT_TRUE(read_config().ends_with("}\n"));

  ASSERT_EQ(write_open_claw_skill_enabled("c", true)["ok"], true);
  EXPECT_EQ(json::parse(read_config())["skills"]["entries"]["c"],
            json::parse(R"({"x":1,"enabled":true})"));
}

TEST_F(SkillSwitchTest, ReplacesWhatIsNotAnObject) {
  // A wrong type at the root, at "skills" or at "entries" is replaced by an object, so the call
  // still succeeds.
  for (const std::string start : {"[1]", R"({"skills":3})", R"({"skills":{"entries":"x"}})"}) {
    write_config(start);
    auto result = write_open_claw_skill_enabled("k", true);
    ASSERT_EQ(result["ok"], true) << start << result.dump();
    auto doc = json::parse(read_config());
    EXPECT_EQ(doc["skills"]["entries"]["k"], json::parse(R"({"enabled":true})")) << start;
  }
}

TEST_F(SkillSwitchTest, CreatesAMissingFileWithoutACopy) {
  fs::remove_all(openclaw_dir());
  auto result = write_open_claw_skill_enabled("weather", false);
  // Comparing the whole object also proves that no backupPath is returned when there was nothing
  // to copy.
  EXPECT_EQ(result, json::parse(R"({"ok":true})"));
  EXPECT_EQ(json::parse(read_config()),
            json::parse(R"({"skills":{"entries":{"weather":{"enabled":false}}}})"));
}

TEST_F(SkillSwitchTest, RefusesWithoutTouchingTheFile) {
  EXPECT_EQ(write_open_claw_skill_enabled("   ", true),
            json::parse(R"({"ok":false,"error":"skill_key 不能为空"})"));
  write_config("{broken");
  EXPECT_EQ(
      write_open_claw_skill_enabled("k", true),
      json::parse(R"({"ok":false,"error":"当前 openclaw.json 无法解析为 JSON，已中止写入"})"));
  EXPECT_EQ(read_config(), "{broken");
  // A backup would appear here under another name, so this shows that a refusal makes none.
  for (const auto& entry : fs::directory_iterator(openclaw_dir())) {
    EXPECT_EQ(entry.path().filename(), "openclaw.json");
  }
}

}  // namespace
}  // namespace tolvane::skills
