/*
 * Checks how a channel's settings are merged into openclaw.json, first through the two JSON
 * helpers and then through the write_channel_config command. The command tests put a file into a
 * test home, call the command, and compare its answer, the resulting file and the backup copies.
 * Together they pin down that a successful write over an existing file keeps the previous text in
 * a copy, and that a refused write changes nothing and makes no copy.
 */
#include "channels/channel_config.hpp"

#include <gtest/gtest.h>

#include "channels/channels_home.hpp"
#include "gateway/gateway_files_lock.hpp"

namespace tolvane::channels {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ChannelConfigTest : public testing::ChannelsHomeTest {};

// Only a pair of objects is merged member by member; any other pair takes the source value. So
// null is stored and does not delete the member, and [1,2] merged with [3] gives [3].
TEST(ChannelMerge, DeepMergeReplacesAllButObjectPairs) {
  struct Case {
    const char* target;
    const char* source;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"A":{"B":1,"C":2}})", R"({"A":{"B":null}})", R"({"A":{"B":null,"C":2}})"},
      {R"({"A":[1,2],"K":true})", R"({"A":[3]})", R"({"A":[3],"K":true})"},
      {R"({"A":{"B":1}})", R"({"A":5})", R"({"A":5})"},
      {R"({"A":"text"})", R"({"A":{"B":{"C":1}}})", R"({"A":{"B":{"C":1}}})"},
      {R"({"A":{"B":{"C":1,"D":2}}})", R"({"A":{"B":{"D":3},"E":[]}})",
       R"({"A":{"B":{"C":1,"D":3},"E":[]}})"},
  };
  for (const Case& c : cases) {
    json target = json::parse(c.target);
    deep_merge_objects(target, json::parse(c.source));
    EXPECT_EQ(target, json::parse(c.merged)) << c.target << " + " << c.source;
  }
}

// A value that is not an array is dropped for a new one, so "W" becomes ["W"] by replacement, not
// by wrapping. Other element types stay, and an object with a key "W" does not count as the text
// "W".
TEST(ChannelMerge, AppendUniqueStringAddsOnlyMissingTexts) {
  struct Case {
    const char* object;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {R"({"k":[1,"V"]})", "V", R"({"k":[1,"V"]})"},
      {R"({"k":[1,"V"]})", "W", R"({"k":[1,"V","W"]})"},
      {R"({"k":"W"})", "W", R"({"k":["W"]})"},
      {R"({"k":[{"W":1}]})", "W", R"({"k":[{"W":1},"W"]})"},
      {R"({})", "W", R"({"k":["W"]})"},
  };
  for (const Case& c : cases) {
    json object = json::parse(c.object);
    append_unique_string(object, "k", c.value);
    EXPECT_EQ(object, json::parse(c.after)) << c.object << " + " << c.value;
  }
}

// Roots and members of the wrong type give way to objects, while unrelated members such as "z"
// survive. An empty channel key is accepted. A payload that is not an object adds no settings:
// null creates an empty channel where none was, and [1,2] leaves an existing one as it is.
TEST_F(ChannelConfigTest, AWriteMergesIntoTheChannelWhateverTheFileHeld) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* key;
    const char* payload;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "slack", R"({"enabled":true,"botToken":"x"})",
       R"({"channels":{"slack":{"botToken":"x","enabled":true}}})"},
      {"[1,2]", "slack", R"({"enabled":true})", R"({"channels":{"slack":{"enabled":true}}})"},
      {"7", "slack", R"({"enabled":true})", R"({"channels":{"slack":{"enabled":true}}})"},
      {R"({"channels":{"slack":"on"},"z":1})", "slack", R"({"enabled":true})",
       R"({"channels":{"slack":{"enabled":true}},"z":1})"},
      {R"({"channels":[1]})", "", R"({"a":1})", R"({"channels":{"":{"a":1}}})"},
      {R"({"channels":{"t":{"keep":1,"list":[1,2]}}})", "t", R"({"list":[3],"keep":null})",
       R"({"channels":{"t":{"keep":null,"list":[3]}}})"},
      {R"({"b":1,"a":{"d":1,"c":2}})", "t", "null",
       R"({"a":{"c":2,"d":1},"b":1,"channels":{"t":{}}})"},
      {R"({"channels":{"t":{"x":1}}})", "t", "[1,2]", R"({"channels":{"t":{"x":1}}})"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so the copy counted below can only come from its own
    // write.
    fs::remove_all(openclaw_dir());
    fs::create_directories(openclaw_dir());
    if (c.before != nullptr) write_config(c.before);
    json answer =
        call("write_channel_config", {{"channelKey", c.key}, {"payload", json::parse(c.payload)}});
    ASSERT_EQ(answer["ok"], true) << answer;
    const std::string text = read_config();
    // The parsed comparison shows a wrong merge; the text comparison after it also fixes
    // indentation, member order and the final newline.
    EXPECT_EQ(json::parse(text), json::parse(c.after)) << c.before;
    // Pretty, sorted, one line feed.
    EXPECT_EQ(text, json::parse(c.after).dump(2) + "\n");
    // With no earlier file there is nothing to copy, and backupPath is present but null.
    if (c.before == nullptr) {
      EXPECT_TRUE(answer["backupPath"].is_null());
      EXPECT_TRUE(channel_copies().empty());
    } else {
      ASSERT_EQ(channel_copies().size(), 1u) << c.before;
      EXPECT_EQ(answer["backupPath"], channel_copies()[0].string());
      // The copy holds the original bytes, not a reformatted document.
      EXPECT_EQ(testing::read_file(channel_copies()[0]), c.before);
    }
  }
}

// An empty file counts as broken, unlike a missing one, which the test above accepts. A byte order
// mark, a trailing comma and text after the document are refused too.
TEST_F(ChannelConfigTest, AFileThatIsNotJsonIsLeftAsItWasWithoutACopy) {
  for (const std::string& before : {std::string(), std::string("\xEF\xBB\xBF{}"),
                                    std::string("{\"a\":1,}"), std::string("{} x")}) {
    write_config(before);
    json answer = call("write_channel_config", {{"channelKey", "slack"}, {"payload", {{"a", 1}}}});
    EXPECT_EQ(answer, json({{"ok", false}, {"error", "openclaw.json 无法解析为 JSON，已中止写入"}}))
        << before;
    EXPECT_EQ(read_config(), before);
    EXPECT_TRUE(channel_copies().empty()) << before;
  }
}

// Here the folder itself is gone, not just the file, so the write has to create both.
TEST_F(ChannelConfigTest, AMissingHomeIsCreated) {
  fs::remove_all(openclaw_dir());
  json answer = call("write_channel_config", {{"channelKey", "slack"}, {"payload", {{"a", 1}}}});
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(config(), json::parse(R"({"channels":{"slack":{"a":1}}})"));
}

// Writes within one second must not overwrite each other's copies: each state stays recoverable.
TEST_F(ChannelConfigTest, EachWriteKeepsItsOwnCopy) {
  // The three writes copy the states before them: n = 0 alone, then channel values 1 and 2. The
  // value 3 is only in the live file, so it is not among the copies.
  write_config(R"({"n":0})");
  for (int n = 1; n <= 3; ++n) {
    json answer = call("write_channel_config", {{"channelKey", "c"}, {"payload", {{"n", n}}}});
    ASSERT_EQ(answer["ok"], true) << answer;
  }
  std::vector<std::string> held;
  for (const fs::path& copy : channel_copies()) held.push_back(testing::read_file(copy));
  // Written files are indented and start with a brace and a line feed, which sorts before the
  // quote that follows the brace in {"n":0}. The raw first state therefore comes last, whatever
  // order the copies were listed in.
  std::sort(held.begin(), held.end());
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(json::parse(held[0]), json::parse(R"({"channels":{"c":{"n":1}},"n":0})"));
  EXPECT_EQ(json::parse(held[1]), json::parse(R"({"channels":{"c":{"n":2}},"n":0})"));
  EXPECT_EQ(held[2], R"({"n":0})");
}

// While a tool run holds the gateway files, the command answers with an error naming that tool,
// and does so without touching the config.
TEST_F(ChannelConfigTest, AToolRunThatMayRewriteTheFileRefusesTheWrite) {
  write_config(R"({"a":1})");
  {
    // The result is kept in a named local so that the hold lasts through the call; a temporary
    // would be gone before it.
    auto tool = hold_gateway_files_for_tool("openclaw plugins install");
    json answer = call("write_channel_config", {{"channelKey", "c"}, {"payload", {{"n", 1}}}});
    EXPECT_EQ(answer, json({{"ok", false},
                            {"error", gateway_files_busy_text("openclaw plugins install")}}));
  }
  EXPECT_EQ(read_config(), R"({"a":1})");
  EXPECT_TRUE(channel_copies().empty());
}

}  // namespace
}  // namespace tolvane::channels
