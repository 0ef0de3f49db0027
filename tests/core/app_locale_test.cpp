/*
 * Checks how a locale name is reduced to "zh" or "en", how a first value is found in the
 * environment, and what happens when the user changes it. The stored locale and the change hook
 * outlive a single test, so the fixture resets them around each one. Detection is driven through
 * real environment variables, which are saved before the test and restored after it.
 */
#include "core/app_locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// Sets or removes the locale variables for one test and puts the old values back afterwards.
class LocaleEnv {
 public:
  LocaleEnv() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~LocaleEnv() {
    // saved_ was filled in kNames order, so index i pairs each name with its old value; nullopt
    // means the variable was unset and is removed again.
    for (size_t i = 0; i < std::size(kNames); ++i) set(kNames[i], saved_[i]);
  }
  void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LANG", "LC_ALL"};
  std::vector<std::optional<std::string>> saved_;
};

class AppLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_app_locale_for_tests(); }
  void TearDown() override {
    // The last test's hook captures a local by reference, so it must be gone before another test
    // can store a locale.
    set_app_locale_changed_hook(nullptr);
    reset_app_locale_for_tests();
  }
  LocaleEnv env_;
};

TEST_F(AppLocaleTest, CommandStoresTheLocaleRule) {
  struct Case {
    std::string_view input;
    std::string_view stored;
  };
  // Outer spaces, including U+3000 and U+00A0, and letter case are ignored; then the prefix "zh"
  // decides. So "zhuang" gives "zh", while "xzh" and "z" give "en".
  const Case cases[] = {
      {"zh-CN", "zh"},
      {"ZH", "zh"},
      {" zh_TW ", "zh"},
      {"zhuang", "zh"},
      {"\u3000zh\u00A0", "zh"},
      {"\tZh-Hant\n", "zh"},
      {"en-US", "en"},
      {"ja", "en"},
      {"z", "en"},
      {"", "en"},
      {"中文", "en"},
      {" en ", "en"},
      {"xzh", "en"},
  };
  for (const Case& c : cases) {
    set_app_locale(c.input);
    EXPECT_EQ(app_locale(), c.stored) << "input: [" << c.input << "]";
    EXPECT_EQ(app_locale_is_en(), c.stored == "en");
  }
}

TEST_F(AppLocaleTest, UnsetLocaleReadsAsEnglish) {
  EXPECT_EQ(app_locale(), "");
  EXPECT_TRUE(app_locale_is_en());
  store_app_locale("zh");
  EXPECT_FALSE(app_locale_is_en());
}

TEST_F(AppLocaleTest, DetectionOrder) {
  using Env = std::optional<std::string>;
  struct Case {
    const char* what;
    Env language, lang, lc_all;
    std::string_view stored;
  };
  // LANGUAGE wins if it has a non-empty entry, then LANG, then LC_ALL. In ":zh_CN.UTF-8:en" the
  // empty first entry is passed over.
  const Case cases[] = {
      {"preferred zh-TW", "zh_TW:en", "en_US.UTF-8", std::nullopt, "zh"},
      {"preferred en-GB beats LANG", "en_GB", "zh_CN.UTF-8", "zh_CN.UTF-8", "en"},
      {"first non-empty entry", ":zh_CN.UTF-8:en", std::nullopt, std::nullopt, "zh"},
      {"empty LANGUAGE lists nothing", "", "zh_CN.UTF-8", std::nullopt, "zh"},
      {"empty LANG still counts", std::nullopt, "", "zh_CN.UTF-8", "en"},
      {"LANG missing, LC_ALL", std::nullopt, std::nullopt, "zh_CN.UTF-8", "zh"},
      {"LANG not UTF-8 is skipped", std::nullopt, "\xFFzh", "zh_CN.UTF-8", "zh"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.set("LANGUAGE", c.language);
    env_.set("LANG", c.lang);
    env_.set("LC_ALL", c.lc_all);
    // Without this reset the value from the previous case would stay, because detection does not
    // replace a stored locale.
    reset_app_locale_for_tests();
    detect_system_locale();
    EXPECT_EQ(app_locale(), c.stored);
  }
}

TEST_F(AppLocaleTest, DetectionKeepsAStoredValue) {
  env_.set("LANGUAGE", "zh_CN");
  set_app_locale("en");
  detect_system_locale();
  EXPECT_EQ(app_locale(), "en");

  env_.set("LANGUAGE", "en_US");
  set_app_locale("zh");
  detect_system_locale();
  EXPECT_EQ(app_locale(), "zh");
}

TEST_F(AppLocaleTest, CommandRunsTheHookAfterStoringAndSurvivesItsFailure) {
  std::string seen;
  set_app_locale_changed_hook([&] {
    seen = app_locale();  // takes the lock again: must not be held by the command
    throw std::runtime_error("no tray");
  });
  set_app_locale("zh-CN");
  EXPECT_EQ(seen, "zh");
  EXPECT_EQ(app_locale(), "zh");

  // If this ran the hook, seen would become "en".
  store_app_locale("en");  // only the command relabels
  EXPECT_EQ(seen, "zh");
}

}  // namespace
}  // namespace tolvane
