#include "cli/cli_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::cli {
namespace {

using nlohmann::json;

TEST(ExtractCliJson, FindsTheValueInNoisyOutput) {
  const struct {
    const char* what;
    std::string out;
    std::string err;
    json expected;
  } cases[] = {
      {"pure object", "{\"skills\":[]}", "", json{{"skills", json::array()}}},
      {"progress line first", "Loading plugins…\n{\"a\":1}", "", json{{"a", 1}}},
      {"trailing text with one more brace: a shorter slice reads", "{\"a\":{\"b\":2}}\ndone }", "",
       json{{"a", {{"b", 2}}}}},
      {"array", "note\n[1,2]\n", "", json::array({1, 2})},
      {"a bare number", "3", "", 3},
      {"only stderr carries it", "", "warn\n{\"e\":true}", json{{"e", true}}},
      {"nothing reads alone, both joined do", "{\"a\":", "1}", json{{"a", 1}}},
      {"white space around", " \n\t{\"x\":null}\u3000", "", json{{"x", nullptr}}},
  };
  for (const auto& c : cases) {
    auto found = extract_cli_json("skills list", c.out, c.err);
    ASSERT_TRUE(found) << c.what << ": " << found.message();
    EXPECT_EQ(*found, c.expected) << c.what;
  }
}

TEST(ExtractCliJson, ErrorsNameTheLabelAndPreviewTheOutput) {
  auto empty = extract_cli_json("skills list", "", "  \n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.message(), "skills list 未返回 JSON 输出");

  // Only the first opener is tried: the log tag's "[" hides the object on the next line.
  auto tagged = extract_cli_json("plugins list", "[info] loading\n{\"a\":1}", "");
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.message(), "plugins list JSON 解析失败：[info] loading\n{\"a\":1}");

  // A value nested past the limit is named as such, not as text that is not JSON.
  auto deep = extract_cli_json("plugins inspect",
                               "note\n" + std::string(129, '[') + std::string(129, ']'), "");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.message(), "plugins inspect 输出的 JSON 嵌套超过 128 层，已拒绝读取");
  auto limit =
      extract_cli_json("plugins inspect", std::string(128, '[') + std::string(128, ']'), "");
  EXPECT_TRUE(limit) << limit.message();

  // stderr comes first in the preview.
  auto both = extract_cli_json("skills info", "out text", "err text");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.message(), "skills info JSON 解析失败：err text\nout text");

  // 400 code points, not bytes, then an ellipsis.
  const std::string han = "汉";
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += han;
  std::string first_400;
  for (int i = 0; i < 400; ++i) first_400 += han;
  auto cut = extract_cli_json("skills check", long_text, "");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.message(), "skills check JSON 解析失败：" + first_400 + "\u2026");

  std::string exactly_400 = first_400;
  auto whole = extract_cli_json("skills check", exactly_400, "");
  EXPECT_EQ(whole.message(), "skills check JSON 解析失败：" + exactly_400);
}

TEST(ExtractCliJson, TriesOnlySixtyFourClosers) {
  // The object closes at the first "}", followed by 64 stray ones: the good slice is the 65th
  // closer from the end and is never tried.
  std::string out = "{\"a\":1}";
  for (int i = 0; i < 64; ++i) out += " }";
  EXPECT_FALSE(extract_cli_json("plugins inspect", out, ""));
  out.resize(out.size() - 2);
  auto found = extract_cli_json("plugins inspect", out, "");
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, json({{"a", 1}}));
}

TEST(ClawhubChildEnv, TrimsAndOrdersThePairs) {
  using Pairs = std::vector<EnvPair>;
  const struct {
    RegistryAuth auth;
    Pairs expected;
  } cases[] = {
      {{" tok ", " https://hub.example/// "},
       {{"OPENCLAW_CLAWHUB_TOKEN", "tok"},
        {"CLAWHUB_TOKEN", "tok"},
        {"OPENCLAW_CLAWHUB_URL", "https://hub.example"},
        {"CLAWHUB_URL", "https://hub.example"}}},
      {{"   ", std::nullopt}, {}},
      {{std::nullopt, "///"}, {{"OPENCLAW_CLAWHUB_URL", ""}, {"CLAWHUB_URL", ""}}},
      {{std::nullopt, "  "}, {}},
      {{"t", std::nullopt}, {{"OPENCLAW_CLAWHUB_TOKEN", "t"}, {"CLAWHUB_TOKEN", "t"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(clawhub_child_env(c.auth), c.expected);
}

}  // namespace
}  // namespace tolvane::cli
