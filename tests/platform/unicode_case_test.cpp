/*
 * Compares unicode_lower with a table of texts in several scripts, including ones without case,
 * empty text and an invalid byte.
 */
#include "platform/unicode_case.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::platform {
namespace {

struct Case {
  std::string text;
  std::string lower;
};

TEST(UnicodeLower, LowersEveryScriptTheSameInAnyLocale) {
  // Results can grow: "İ" becomes "i" plus a combining dot. The 0xFF byte passes through
  // unchanged; its literals are split because "\xFFB" would read as one longer escape.
  const std::vector<Case> cases = {
      {"HTTPS://TOLVANE.LOCALHOST", "https://tolvane.localhost"},
      {"ÀÉÎÕÜ Straße", "àéîõü straße"},
      {"ΑΒΓ", "αβγ"},
      {"ΟΔΟΣ", "οδος" /* final sigma */},
      {"ΣΑ", "σα"},
      {"Α Σ Β", "α σ β"},
      {"İ", "i\xCC\x87"},
      {"ДОМ", "дом"},
      {"ＡＢＣ", "ａｂｃ"},
      {"中文 abc", "中文 abc"},
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.text), c.lower) << c.text;
}

}  // namespace
}  // namespace tolvane::platform
