/*
 * Checks how preferred_ui_language() turns the LANGUAGE variable into a language name, from a
 * table of values and with the variable unset. Setting it affects the whole process, so the
 * fixture saves it before each test and puts it back afterwards.
 */
#include "platform/ui_languages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tolvane::platform {
namespace {

class UiLanguagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty optional means the variable was unset, which is kept apart from set but empty.
    if (const char* v = std::getenv("LANGUAGE")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      setenv("LANGUAGE", saved_->c_str(), 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(UiLanguagesTest, FirstEntryOfLanguageAsALanguageName) {
  struct Case {
    const char* value;
    std::optional<std::string> first;
  };
  // Entries are split at colons and cut at "." or "@". ".UTF-8:fr_FR" has nothing left in its
  // first entry, so fr-FR is used.
  const Case cases[] = {
      {"zh_CN", "zh-CN"},          {"zh_TW:zh_CN:en", "zh-TW"},   {"zh_CN.UTF-8", "zh-CN"},
      {"sr_RS@latin:en", "sr-RS"}, {"de_DE.UTF-8@euro", "de-DE"}, {"en", "en"},
      {"::en_GB", "en-GB"},        {".UTF-8:fr_FR", "fr-FR"},     {"\xFF:ja_JP", "ja-JP"},
      {"", std::nullopt},          {":::", std::nullopt},
  };
  for (const Case& c : cases) {
    setenv("LANGUAGE", c.value, 1);
    EXPECT_EQ(preferred_ui_language(), c.first) << "LANGUAGE=" << c.value;
  }
  unsetenv("LANGUAGE");
  EXPECT_EQ(preferred_ui_language(), std::nullopt);
}

}  // namespace
}  // namespace tolvane::platform
