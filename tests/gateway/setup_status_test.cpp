/*
 * Calls read_setup_status() against a temporary home folder and checks the JSON it returns about
 * the configuration file, the executable and the merge of allowed origins. Each test arranges
 * files, settings or PATH first and then reads the status. The read is not passive: it can write
 * allowedOrigins into openclaw.json and add a line to the launch log, so a second call may answer
 * differently from the first. The fixture stores a working fake executable in the settings, and
 * tests about finding the executable override that.
 */
#include "gateway/setup_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/kv_store.hpp"
#include "support/call_command.hpp"
#include "support/fake_app.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::read_file;
using testing::ScopedAppPaths;
using testing::ScopedEnv;
using testing::write_file;

// Compared as a whole with the error in the answer, so a change of wording in the program has to
// be repeated here.
constexpr const char* kCliNotFound =
    "未找到 "
    "openclaw。请在首次引导中点「安装并初始化」，或在本机设置「连助手」中填写可执行文件路径。";
// Only the fixed beginning of the log line; the reason for the failure follows it directly.
constexpr const char* kMergeFailedLine =
    "openclaw: 预检合并 controlUi.allowedOrigins 失败（可忽略）: ";

class SetupStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path overrides below already point at this folder when SetUp runs, because members are
    // constructed first. launch_log() reads from it too.
    fs::create_directories(home_.root() / "tmp");
    // Not the tool: a configured path that resolves keeps the search off this machine's folders.
    ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", fake_.executable().string()}}));
  }

  fs::path config() const { return home_.openclaw_dir() / "openclaw.json"; }
  std::string launch_log() const { return read_file(home_.root() / "tmp" / "tolvane-launch.log"); }

  // home_ has to come first, since the overrides and the fake tool take their paths from its root.
  // Destruction runs in reverse, so both are gone before the home folder is.
  FakeOpenclawHome home_{"/usr/bin:/bin"};
  ScopedAppPaths tmpdir_{[this](platform::AppPaths& p) {
    p.temp_dir = home_.root() / "tmp";
    p.runtime_dir = home_.root() / "tmp";
  }};
  FakeOpenclaw fake_{home_.root() / "tool"};
};

TEST_F(SetupStatus, AnswersExactlyTheSixMembers) {
  const auto status = read_setup_status();
  ASSERT_TRUE(status.is_object());
  // The count together with the key checks below rules out both a missing member and an additional
  // one.
  EXPECT_EQ(status.size(), 6u);
  for (const char* key : {"openclawDirExists", "openclawConfigState", "openclawConfigError",
                          "openclawCli", "modelConfigDeferred", "controlUiAllowedOriginsMerged"}) {
    EXPECT_TRUE(status.contains(key)) << key;
  }
  EXPECT_EQ(status["modelConfigDeferred"], false);
}

TEST_F(SetupStatus, NoHomeFolderYet) {
  // The status is a const JSON value, on which operator[] requires the key to exist. Members are
  // therefore present even when they have nothing to report, with null as the error.
  const auto status = read_setup_status();
  EXPECT_EQ(status["openclawDirExists"], false);
  EXPECT_EQ(status["openclawConfigState"], "missing");
  EXPECT_EQ(status["openclawConfigError"], nullptr);
  EXPECT_EQ(status["controlUiAllowedOriginsMerged"], false);
}

TEST_F(SetupStatus, HomeFolderWithoutConfiguration) {
  fs::create_directories(home_.openclaw_dir());
  const auto status = read_setup_status();
  EXPECT_EQ(status["openclawDirExists"], true);
  EXPECT_EQ(status["openclawConfigState"], "missing");
  EXPECT_EQ(status["openclawConfigError"], nullptr);
  EXPECT_EQ(status["controlUiAllowedOriginsMerged"], false);
}

TEST_F(SetupStatus, HomeNameTakenByAFileIsNoFolder) {
  // With a plain file in the folder's place, looking up openclaw.json beneath it fails differently
  // from a file that is simply absent, so the state is "invalid" and not "missing". The error is
  // checked only for being text.
  write_file(home_.openclaw_dir(), "x");
  const auto status = read_setup_status();
  EXPECT_EQ(status["openclawDirExists"], false);
  EXPECT_EQ(status["openclawConfigState"], "invalid");
  EXPECT_TRUE(status["openclawConfigError"].is_string());
}

TEST_F(SetupStatus, ConfigurationStates) {
  // Any complete JSON value is "ok", even an array or a bare number. The first row ends in U+3000,
  // a wide space outside ASCII, and still counts as blank, so it gets the message for an empty
  // file. A byte-order mark is not skipped and makes the JSON invalid. The stray 0xFF byte gets
  // the encoding message instead of the JSON one.
  const struct {
    const char* name;
    std::string content;
    const char* state;
    nlohmann::json error;
  } cases[] = {
      {"blanks and line ends", " \n\t\r\n\xE3\x80\x80", "invalid", "openclaw.json 为空"},
      {"empty array", "[]", "ok", nullptr},
      {"bare number", "\n 42 \n", "ok", nullptr},
      {"object", "{\"gateway\":{}}", "ok", nullptr},
      {"byte-order mark", "\xEF\xBB\xBF{}", "invalid", "openclaw.json 不是合法 JSON"},
      {"trailing text", "{} x", "invalid", "openclaw.json 不是合法 JSON"},
      {"cut short", "{\"a\":", "invalid", "openclaw.json 不是合法 JSON"},
      {"not UTF-8", "{\"a\":\"\xff\"}", "invalid", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written afresh for each row because the previous read may have merged origins
    // into it.
    write_file(config(), c.content);
    const auto status = read_setup_status();
    EXPECT_EQ(status["openclawDirExists"], true);
    EXPECT_EQ(status["openclawConfigState"], c.state);
    EXPECT_EQ(status["openclawConfigError"], c.error);
  }
}

TEST_F(SetupStatus, ConfigurationNameTakenByAFolderIsInvalid) {
  fs::create_directories(config());
  const auto status = read_setup_status();
  EXPECT_EQ(status["openclawConfigState"], "invalid");
  ASSERT_TRUE(status["openclawConfigError"].is_string());
  EXPECT_FALSE(status["openclawConfigError"].get<std::string>().empty());
}

TEST_F(SetupStatus, ExecutableFoundOrNot) {
  auto status = read_setup_status();
  // Whole objects are compared, so a success carries no "error" member and the failure below
  // carries no "path".
  EXPECT_EQ(status["openclawCli"],
            nlohmann::json({{"ok", true}, {"path", fake_.executable().string()}}));

  // The fake tool's folder is not added to PATH in this test, so the search cannot find it once
  // the configured path leads nowhere.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", "/nowhere/openclaw"}}));
  status = read_setup_status();
  EXPECT_EQ(status["openclawCli"], nlohmann::json({{"ok", false}, {"error", kCliNotFound}}));
}

TEST_F(SetupStatus, BlankOrNonTextSettingSearchesThePath) {
  ScopedEnv path("PATH", fake_.bin_dir().string());
  // Three blanks and the number 7 are both treated as no setting at all. The expected path can
  // then only come from the PATH set above.
  for (const nlohmann::json& value : {nlohmann::json("   "), nlohmann::json(7)}) {
    ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", value}}));
    EXPECT_EQ(read_setup_status()["openclawCli"],
              nlohmann::json({{"ok", true}, {"path", fake_.executable().string()}}))
        << value;
  }
}

TEST_F(SetupStatus, UnreadableSettingsOnlyDropTheConfiguredPath) {
  write_file(home_.root() / "blocked", "x");
  // A plain file serves as the data folder, so the settings written in SetUp cannot be read from
  // it. The executable must still be found, this time through PATH.
  ScopedAppPaths data(&platform::AppPaths::data_dir, home_.root() / "blocked");
  ScopedEnv path("PATH", fake_.bin_dir().string());
  EXPECT_EQ(read_setup_status()["openclawCli"],
            nlohmann::json({{"ok", true}, {"path", fake_.executable().string()}}));
}

TEST_F(SetupStatus, MergeReportsTheFirstWriteOnly) {
  write_file(config(), R"({"gateway":{"port":18789}})");
  // True means that this very call wrote the origins. The second call finds them in place and
  // answers false, without logging a failure.
  EXPECT_EQ(read_setup_status()["controlUiAllowedOriginsMerged"], true);
  EXPECT_NE(read_file(config()).find("allowedOrigins"), std::string::npos);
  EXPECT_EQ(read_setup_status()["controlUiAllowedOriginsMerged"], false);
  EXPECT_EQ(launch_log().find(kMergeFailedLine), std::string::npos);
}

TEST_F(SetupStatus, FailedMergeIsLoggedOnceAndOtherMembersStand) {
  // The truncated JSON makes the merge fail and the state invalid, while the executable is still
  // reported as found.
  write_file(config(), "{\"gateway\":");
  const auto status = read_setup_status();
  EXPECT_EQ(status["controlUiAllowedOriginsMerged"], false);
  EXPECT_EQ(status["openclawConfigState"], "invalid");
  EXPECT_EQ(status["openclawCli"]["ok"], true);
  const std::string log = launch_log();
  const auto first = log.find(kMergeFailedLine);
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from one character past the first match finds any second occurrence, so no result
  // means that the line was logged once.
  EXPECT_EQ(log.find(kMergeFailedLine, first + 1), std::string::npos);
  EXPECT_NE(log.find(std::string(kMergeFailedLine) + "openclaw.json 不是合法 JSON"),
            std::string::npos);
}

TEST_F(SetupStatus, CommandShapeNeverRejects) {
  testing::FakeApp app;
  auto answer = testing::call_command("get_open_claw_setup_status", nlohmann::json::object(), app);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 6u);
}

}  // namespace
}  // namespace tolvane
