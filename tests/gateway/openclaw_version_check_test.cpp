/*
 * Tests the check for a newer openclaw: find the tool, run it with --version, pull the version out
 * of its output, ask the npm registry for the latest one and compare the two. The first tests
 * cover the text steps alone, with tables of input and result. The fixture then joins a fake
 * openclaw on PATH with a fake registry on a local server, so a test sets both answers and
 * compares the JSON that comes back. How far a check got shows in that JSON and in the count of
 * registry requests.
 */
#include "gateway/openclaw_version_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/kv_store.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_openclaw.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeOpenclaw;
using testing::FakeOpenclawHome;
using testing::ScopedAppPaths;
using testing::ScopedEnv;

TEST(OpenclawVersionParse, FollowsTheVersionPattern) {
  struct Case {
    const char* text;
    std::optional<OpenclawVersion> want;
  };
  // 4294967295 is the largest value of an unsigned 32-bit number; one more in any of the first two
  // parts tested here makes the whole version unreadable. Blanks at the ends are ignored and
  // leading zeros are allowed, so "007.0.01" reads as 7.0.1. A missing build number counts as 0.
  const Case cases[] = {
      {"1.2.3", OpenclawVersion{1, 2, 3, 0}},
      {" \t2026.5.7-12\n", OpenclawVersion{2026, 5, 7, 12}},
      {"007.0.01", OpenclawVersion{7, 0, 1, 0}},
      {"4294967295.0.0", OpenclawVersion{4294967295u, 0, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"1.4294967296.0", std::nullopt},
      // An oversized build number still matches the pattern; it only loses its value.
      {"1.2.3-4294967296", OpenclawVersion{1, 2, 3, 0}},
      // Any Unicode decimal digit matches; only ASCII digits convert.
      {"1.2.3-\u0661", OpenclawVersion{1, 2, 3, 0}},
      {"\uFF11.2.3", std::nullopt},
      {"1.2.3-beta.1", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3 4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_openclaw_version(c.text), c.want) << c.text;
  }
}

TEST(OpenclawVersionExtract, TakesTheLastDigitTokenOfTheFirstLine) {
  // A token counts if it starts with a digit once a single v or V is taken off, so "vv1.2.3" gives
  // nothing and "(eeef486)" is passed over. The token is kept as it stands, including the comma of
  // "1.2.3,". Only the first line is read, even when it is empty, and bytes that are not UTF-8
  // become U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"openclaw 2026.1.29\n", "2026.1.29"},
      {"v1.2.3", "1.2.3"},
      {"V1.2.3", "1.2.3"},
      {"vv1.2.3", ""},
      {"OpenClaw 1.4.2 (build abc)", "1.4.2"},
      {"OpenClaw 2026.5.7 (eeef486)\n", "2026.5.7"},
      {"\n1.2.3\n", ""},
      {"1.2.3\r\n", "1.2.3"},
      {"tool 1.2.3, more", "1.2.3,"},
      {"", ""},
      {"   \t ", ""},
      {"no digits here", ""},
      {"\u3000openclaw\u00A01.0.0\u2003", "1.0.0"},
      {"\xff 9.9.9\xfe", "9.9.9\xEF\xBF\xBD"},
  };
  for (const auto& [out, want] : cases) {
    EXPECT_EQ(extract_cli_version(out), want) << out;
  }
}

TEST(OpenclawVersionCompare, NumbersWhenBothParseElseBytes) {
  struct Case {
    const char* current;
    const char* latest;
    bool newer;
  };
  // As numbers 10 is above 9, and a missing build is 0, so 1.2.3-1 is newer than 1.2.3. If either
  // side does not parse, bytes decide: in "2026.1.5" against "2026.1.29-beta" the 5 beats the 2,
  // so there is no update, and "4294967296.0.0" sorts before "5.0.0". An empty current version
  // reports no update.
  const Case cases[] = {
      {"1.2.10", "1.2.9", false},
      {"1.2.9", "1.2.10", true},
      {"1.2.3", "1.2.3-1", true},
      {"1.2.3-1", "1.2.3", false},
      {"1.2.3", "1.2.3", false},
      {"1.2.3-beta.1", "1.2.3", false},
      {"2026.1.5", "2026.1.29-beta", false},
      {"2026.1.29", "2026.5.7", true},
      {"4294967296.0.0", "5.0.0", true},
      {"", "9.9.9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(openclaw_update_available(c.current, c.latest), c.newer)
        << c.current << " vs " << c.latest;
  }
}

// A fake `openclaw` on PATH and a fake npm registry.
class OpenclawVersionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on the server's thread and reads the answer under the lock, so answer() may
    // change it between requests.
    registry_.server.Get("/openclaw/latest",
                         [this](const httplib::Request&, httplib::Response& res) {
                           std::lock_guard lock(mu_);
                           ++registry_hits_;
                           res.status = registry_status_;
                           res.set_content(registry_body_, "application/json");
                         });
    registry_.start();
    // Stopping a server whose listen loop has not begun yet would leave the loop running.
    ASSERT_TRUE(testing::eventually([&] { return registry_.server.is_running(); }));
    // The address is known only once the server has started, which is why this setting is an
    // optional filled in here and not a plain member.
    registry_url_.emplace("TOLVANE_NPM_REGISTRY_URL", registry_.url());
  }

  // Sets what the registry sends from now on. Status and body change under one lock, so a request
  // cannot see the new one with the old other.
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    registry_status_ = status;
    registry_body_ = std::move(body);
  }

  FakeOpenclawHome home_{""};
  // Has to come before path_, which puts this tool's folder at the front of PATH.
  FakeOpenclaw fake_{home_.root() / "tool"};
  ScopedEnv path_{"PATH", fake_.bin_dir().string() + ":/usr/bin:/bin"};
  // Declared before the server, which uses them until it stops.
  std::mutex mu_;
  std::atomic<int> registry_hits_{0};
  int registry_status_ = 200;
  std::string registry_body_;
  FakeHttpServer registry_;
  std::optional<ScopedAppPaths> registry_url_;
};

TEST_F(OpenclawVersionCheck, ReportsTheComparisonWithTheRegistry) {
  struct Case {
    const char* installed;
    const char* latest;
    bool newer;
  };
  // The three cases have an older, an equal and a newer installed version. Only the older one
  // reports an update.
  const Case cases[] = {
      {"openclaw 2026.1.29\n", "2026.5.7", true},
      {"OpenClaw 2026.5.7 (eeef486)\n", "2026.5.7", false},
      {"openclaw v2026.9.1\n", "2026.5.7", false},
  };
  for (const auto& c : cases) {
    // The fake's answer is set again on each pass, so the version belongs to this case.
    fake_.on_any().prints(c.installed).exits(0);
    answer(200, json{{"name", "openclaw"}, {"version", c.latest}}.dump());
    const json got = find_openclaw_update();
    // The whole object is compared, so a field that is added, dropped or renamed fails the test.
    const json want = {{"ok", true},
                       {"exeFound", true},
                       {"exePath", fake_.executable().string()},
                       {"currentVersion", extract_cli_version(c.installed)},
                       {"latestVersion", c.latest},
                       {"registryError", nullptr},
                       {"updateAvailable", c.newer},
                       {"platform", "linux"}};
    EXPECT_EQ(got, want) << c.installed;
  }
  const auto calls = fake_.calls();
  // Three checks made three calls, so one check runs the tool once.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv, std::vector<std::string>{"--version"});
  EXPECT_EQ(calls[0].stdin_target, "/dev/null");
}

TEST_F(OpenclawVersionCheck, RegistryFailuresKeepTheCurrentVersion) {
  fake_.on_any().prints("openclaw 1.2.3\n");
  struct Case {
    int status;
    const char* body;
    const char* error_prefix;
  };
  // The status is looked at before the body, so the 500 fails although its body holds a usable
  // version. JSON that parses but is not an object with a version string gives the missing-field
  // text, whether the version is a number, absent, or the answer is a list.
  const Case cases[] = {
      {500, R"({"version":"9.9.9"})", "请求 npm registry 失败："},
      {404, "Not Found", "请求 npm registry 失败："},
      {200, "{not json", "解析 npm JSON 失败："},
      {200, R"({"version":5})", "npm 响应缺少 version 字段"},
      {200, R"(["9.9.9"])", "npm 响应缺少 version 字段"},
      {200, R"({"name":"openclaw"})", "npm 响应缺少 version 字段"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    const json got = find_openclaw_update();
    // A registry failure does not fail the check: ok stays true, and the error has a field of its
    // own beside the version that was found.
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["exeFound"], true);
    EXPECT_EQ(got["currentVersion"], "1.2.3");
    EXPECT_EQ(got["latestVersion"], nullptr);
    EXPECT_EQ(got["updateAvailable"], false);
    ASSERT_TRUE(got["registryError"].is_string()) << got.dump();
    const std::string error = got["registryError"];
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // The fixed texts stand alone; the prefixes carry a description after the colon.
    if (std::string_view(c.error_prefix).ends_with("：")) {
      EXPECT_GT(error.size(), std::string_view(c.error_prefix).size()) << error;
    } else {
      EXPECT_EQ(error, c.error_prefix);
    }
  }
}

TEST_F(OpenclawVersionCheck, RegistryIsAskedEvenWithoutAVersionInTheOutput) {
  // The tool ends well but prints nothing, so there is no version to extract.
  fake_.on_any().exits(0);
  answer(200, R"({"version":" 2026.5.7 "})");
  const json got = find_openclaw_update();
  EXPECT_EQ(got["currentVersion"], "");
  // Taken as received, blanks and all.
  EXPECT_EQ(got["latestVersion"], " 2026.5.7 ");
  // Without a current version there is nothing to compare, so no update is offered.
  EXPECT_EQ(got["updateAvailable"], false);
  EXPECT_EQ(registry_hits_, 1);
}

TEST_F(OpenclawVersionCheck, FailedVersionRunsAnswerOnlyTheErrorAndSkipTheRegistry) {
  struct Case {
    const char* out;
    const char* err;
    std::string error;
  };
  // Both streams are trimmed, then stderr comes first and stdout follows on a new line. If one is
  // empty the line break goes too, and if both are blank only the fixed text is left.
  const Case cases[] = {
      {"", "boom\n", "openclaw --version 退出非零：boom"},
      {" \n", "\t", "openclaw --version 退出非零："},
      {"  out text \n", "\n err text", "openclaw --version 退出非零：err text\nout text"},
  };
  for (const auto& c : cases) {
    fake_.on_any().prints(c.out).prints_err(c.err).exits(1);
    EXPECT_EQ(find_openclaw_update(),
              (json{{"ok", false}, {"error", c.error}, {"platform", "linux"}}));
  }

  // A tool whose interpreter is missing cannot be started at all.
  const fs::path broken = home_.root() / "broken" / "openclaw";
  fs::create_directories(broken.parent_path());
  // The file exists and may be executed, so it is found, but the system cannot start it without
  // its interpreter. That gives the other error text, for a run that never began.
  testing::write_file(broken, "#!/nonexistent/interpreter\n");
  fs::permissions(broken, fs::perms(0755));
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", broken.string()}}));
  const json got = find_openclaw_update();
  // Just ok, error and platform: the fields about versions are left out and not set to null.
  EXPECT_EQ(got.size(), 3u) << got.dump();
  EXPECT_EQ(got["ok"], false);
  EXPECT_TRUE(got["error"].get<std::string>().starts_with("执行 openclaw --version 失败："))
      << got.dump();
  // Counts over the whole test, so none of the failed runs above reached the registry.
  EXPECT_EQ(registry_hits_, 0);
}

TEST_F(OpenclawVersionCheck, ConfiguredPathWinsAndBlankSettingMeansNone) {
  fake_.on_any().prints("openclaw 1.0.0\n");
  answer(200, R"({"version":"1.0.0"})");

  // A configured path that does not resolve is not replaced by the search.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", "/nonexistent/openclaw"}}));
  // A tool that is not found is a normal answer: ok is true, exeFound is false, and the registry
  // is not asked, as the count below confirms.
  EXPECT_EQ(find_openclaw_update(), (json{{"ok", true},
                                          {"exeFound", false},
                                          {"exePath", nullptr},
                                          {"currentVersion", ""},
                                          {"latestVersion", nullptr},
                                          {"registryError", nullptr},
                                          {"updateAvailable", false},
                                          {"platform", "linux"}}));
  EXPECT_EQ(registry_hits_, 0);

  // The ideographic space U+3000 counts as blank too, so this setting is treated as not set and
  // the search on PATH finds the first fake.
  ASSERT_TRUE(write_gateway_local_merged({{"openclawExecutable", " \u3000 "}}));
  EXPECT_EQ(find_openclaw_update()["exePath"], fake_.executable().string());

  // A second tool with an older version, so the answer shows which of the two was run.
  FakeOpenclaw other(home_.root() / "other");
  other.on_any().prints("openclaw 0.9.0\n");
  // Blanks around the configured path are trimmed, and the path comes back without them.
  ASSERT_TRUE(write_gateway_local_merged(
      {{"openclawExecutable", "  " + other.executable().string() + "\n"}}));
  const json got = find_openclaw_update();
  EXPECT_EQ(got["exePath"], other.executable().string());
  EXPECT_EQ(got["currentVersion"], "0.9.0");
  EXPECT_EQ(got["updateAvailable"], true);
}

TEST(OpenclawVersionRegistry, TimeoutIsAFailedRequest) {
  FakeHttpServer registry;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  registry.server.Get("/openclaw/latest", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    // Holds the answer back for up to ten seconds, well past the client's limit of one, so the
    // client is the one that gives up.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    res.set_content(R"({"version":"1.0.0"})", "application/json");
  });
  registry.start();
  ASSERT_TRUE(testing::eventually([&] { return registry.server.is_running(); }));
  // The address ends in a slash here, unlike in the fixture.
  ScopedAppPaths url("TOLVANE_NPM_REGISTRY_URL", registry.url() + "/");

  const auto got = fetch_latest_openclaw_version(std::chrono::seconds(1));
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_FALSE(got.ok());
  // Running out of time carries the same leading text as a bad status, so callers see one kind of
  // failed request.
  EXPECT_TRUE(got.message().starts_with("请求 npm registry 失败：")) << got.message();
}

TEST(OpenclawVersionRegistry, RefusesPlainHttpAwayFromLoopback) {
  // The name ends in .invalid, a top-level domain reserved so that it never belongs to a real
  // host.
  ScopedAppPaths url("TOLVANE_NPM_REGISTRY_URL", "http://registry.invalid");
  const auto got = fetch_latest_openclaw_version(std::chrono::seconds(1));
  ASSERT_FALSE(got.ok());
  // The refusal is reported as a failed request, with the same leading text as the other failures.
  EXPECT_TRUE(got.message().starts_with("请求 npm registry 失败：")) << got.message();
}

}  // namespace
}  // namespace tolvane
