/*
 * Checks the ClawHub client in two layers. The first tests call its helpers for the rate-limit
 * wait, the error excerpt, the address and the slug. The others run whole calls against
 * FakeRegistry, a local HTTP server whose handler each test supplies: the call goes to the address
 * from call(), the handler answers, and requests() shows what arrived. Where a test expects waits
 * it passes a FakeClock and compares the exact pauses.
 */
#include "skills/clawhub_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "net/service_urls.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"

namespace tolvane::skills {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeHttpServer;

// One request as the server saw it. A header that was not sent is stored as an empty string.
struct Seen {
  std::string target;
  std::string host;
  std::string accept;
  std::string agent;
  std::string authorization;
};

// A registry on 127.0.0.1 that records every request it gets.
class FakeRegistry {
 public:
  explicit FakeRegistry(httplib::Server::Handler answer) {
    fake.server.Get(".*", [this, answer](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock ends before answer runs, so an answer could call requests() without locking mu
        // twice.
        std::lock_guard lock(mu);
        seen.push_back({req.target, req.get_header_value("Host"), req.get_header_value("Accept"),
                        req.get_header_value("User-Agent"), req.get_header_value("Authorization")});
      }
      answer(req, res);
    });
    fake.start();
  }
  std::vector<Seen> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
  ClawHubCall call(FakeClock* clock = nullptr, std::optional<std::string> token = "tok-secret") {
    return {.token = std::move(token), .registry = fake.url(), .clock = clock};
  }

  FakeHttpServer fake;
  std::mutex mu;
  std::vector<Seen> seen;
};

httplib::Server::Handler json_answer(std::string body = R"({"ok":true})") {
  return [body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  };
}

TEST(ClawHubWaitTest, RateLimitHeadersGiveTheWait) {
  const int64_t now = 1'700'000'000;
  // json and download are the waits in seconds expected for the two kinds of call given the same
  // headers.
  struct Case {
    HttpHeaders headers;
    int64_t json;
    int64_t download;
  };
  // Without a usable header the waits are 8 and 32 seconds, and 120 is the most in any row. A
  // reset may be a delay or a Unix time: now + 45 gives 45, while now - 5 has passed and leaves
  // the 7 of the other header. Of two delays the larger stands, so 3 and 10 give 10. A download
  // turns that 10 into 32 but keeps 25. A date, a negative number or one too long for an integer
  // is ignored.
  const std::vector<Case> cases = {
      {{}, 8, 32},
      {{{"Retry-After", "0"}}, 1, 32},
      {{{"retry-after", " 600 "}}, 120, 120},
      {{{"Retry-After", "+25"}}, 25, 25},
      {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 8, 32},
      {{{"Retry-After", "99999999999999999999999"}}, 8, 32},
      {{{"Ratelimit-Reset", "0"}, {"X-Ratelimit-Reset", "5"}}, 5, 32},
      {{{"Retry-After", "3"}, {"Ratelimit-Reset", "10"}}, 10, 32},
      {{{"RateLimit-Reset", std::to_string(now + 45)}}, 45, 45},
      {{{"RateLimit-Reset", std::to_string(now - 5)}, {"X-RateLimit-Reset", "7"}}, 7, 32},
      {{{"X-RateLimit-Reset", std::to_string(now + 1000)}}, 120, 120},
      {{{"Ratelimit-Reset", "-3"}}, 8, 32},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const auto& [k, v] : c.headers) what += k + "=" + v + " ";
    EXPECT_EQ(clawhub_rate_limit_wait(c.headers, false, now), c.json) << what;
    EXPECT_EQ(clawhub_rate_limit_wait(c.headers, true, now), c.download) << what;
  }
}

TEST(ClawHubExcerptTest, CutsOnWholeCharactersAndRefusesBrokenText) {
  EXPECT_EQ(clawhub_error_excerpt("  not found \n"), "not found");
  EXPECT_EQ(clawhub_error_excerpt(""), "");
  // Byte 0xff never occurs in UTF-8, so the text is dropped whole rather than shown in part.
  EXPECT_EQ(clawhub_error_excerpt("bad \xff byte"), "");

  std::string chinese;
  while (chinese.size() < 1000) chinese += "错";  // three bytes each
  const auto cut = clawhub_error_excerpt(chinese);
  ASSERT_TRUE(cut.ends_with("…"));
  const auto kept = cut.substr(0, cut.size() - std::string("…").size());
  // The limit is 280 bytes before the ellipsis. 93 characters of three bytes make 279, and a 94th
  // would end at 282.
  EXPECT_EQ(kept.size(), 279u);
  EXPECT_TRUE(chinese.starts_with(kept));

  // A character cut by the 4,096-byte read makes the whole excerpt empty.
  std::string long_text(4095, 'a');
  long_text += "错";
  EXPECT_EQ(clawhub_error_excerpt(long_text), "");
  EXPECT_EQ(clawhub_error_excerpt(std::string(300, 'x')), std::string(280, 'x') + "…");
}

TEST(ClawHubUrlTest, RegistryBaseAndSlugs) {
  const std::string def = service_url(Service::ClawHub);
  struct Case {
    std::optional<std::string> registry;
    std::string want;
  };
  // A missing or blank registry gives the default. Otherwise outer spaces and trailing slashes go,
  // a base path such as /mirror stays, and the space in the query value becomes a plus.
  const std::vector<Case> cases = {
      {std::nullopt, def + "/api/v1/download?slug=a+b"},
      {"   ", def + "/api/v1/download?slug=a+b"},
      {"https://hub.example", "https://hub.example/api/v1/download?slug=a+b"},
      {" https://hub.example/// ", "https://hub.example/api/v1/download?slug=a+b"},
      {"https://hub.example/mirror/", "https://hub.example/mirror/api/v1/download?slug=a+b"},
  };
  for (const auto& c : cases) {
    auto url = clawhub_build_url(c.registry, "/api/v1/download", {{"slug", "a b"}});
    ASSERT_TRUE(url) << c.registry.value_or("(none)") << ": " << url.message();
    EXPECT_EQ(*url, c.want);
  }
  // Slashes alone are not blank, so they fail instead of falling back to the default.
  for (const std::string bad : {"///", "not a url", "hub.example"}) {
    auto url = clawhub_build_url(bad, "/api/v1/download", {});
    ASSERT_FALSE(url) << bad;
    EXPECT_TRUE(url.message().starts_with("无效的 ClawHub Registry：")) << url.message();
  }

  EXPECT_EQ(*validate_clawhub_slug("  weather "), "weather");
  for (const std::string bad : {"", "   ", "a/b", "a\\b", "..", "x..y"}) {
    auto slug = validate_clawhub_slug(bad);
    ASSERT_FALSE(slug) << bad;
    EXPECT_EQ(slug.message(), "无效的 skill slug: " + bad);
  }
  EXPECT_EQ(clawhub_package_detail(" a..b", {}).message(), "无效的包名: " + std::string(" a..b"));
}

TEST(ClawHubFakeRegistryTest, HeadersAndEncodedPaths) {
  FakeRegistry registry(json_answer(R"({"skill":{"slug":"my skill"}})"));
  auto detail = clawhub_skill_detail(" my skill ", registry.call(nullptr, "  tok-secret "));
  ASSERT_TRUE(detail) << detail.message();
  EXPECT_EQ((*detail)["skill"]["slug"], "my skill");
  ASSERT_TRUE(clawhub_package_detail("@scope/pkg", registry.call(nullptr, std::nullopt)));
  ASSERT_TRUE(clawhub_package_detail("x", registry.call(nullptr, "   ")));

  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The slug is trimmed first, then the inner space becomes a plus, even though it is in the path.
  EXPECT_EQ(seen[0].target, "/api/v1/skills/my+skill");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].agent, "Tolvane Desktop");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-secret");
  EXPECT_EQ(seen[1].target, "/api/v1/packages/%40scope%2Fpkg");
  EXPECT_EQ(seen[1].authorization, "");
  EXPECT_EQ(seen[2].authorization, "");
}

TEST(ClawHubFakeRegistryTest, SearchClampsTheLimitAndSkipsABlankQuery) {
  FakeRegistry registry(json_answer(R"({"results":[{"name":"a"}]})"));
  auto blank = clawhub_packages_search("   ", 5, std::nullopt, std::nullopt, registry.call());
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, nlohmann::json::parse(R"({"results":[]})"));
  EXPECT_TRUE(registry.requests().empty());

  // The limit is held between 1 and 100: 0 becomes 1, 250 becomes 100, and none given means 30.
  // The blank channel is left out of the query.
  ASSERT_TRUE(clawhub_packages_search("a", 0, " skill ", "  ", registry.call()));
  ASSERT_TRUE(clawhub_packages_search("a&b=c", 250, std::nullopt, "beta", registry.call()));
  auto last =
      clawhub_packages_search("中", std::nullopt, std::nullopt, std::nullopt, registry.call());
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["results"][0]["name"], "a");
  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/v1/packages/search?q=a&limit=1&family=skill");
  EXPECT_EQ(seen[1].target, "/api/v1/packages/search?q=a%26b%3Dc&limit=100&channel=beta");
  EXPECT_EQ(seen[2].target, "/api/v1/packages/search?q=%E4%B8%AD&limit=30");
}

TEST(ClawHubFakeRegistryTest, RateLimitWaitsThenGivesUp) {
  std::atomic<int> answers = 0;
  FakeRegistry registry([&](const httplib::Request&, httplib::Response& res) {
    ++answers;
    res.status = 429;
    res.set_header("Retry-After", "3");
    res.set_content("slow down", "text/plain");
  });
  FakeClock clock;
  auto detail = clawhub_skill_detail("x", registry.call(&clock));
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.message(), "ClawHub HTTP 429: slow down");
  // One first try and three retries; no pause follows the last answer, so there are three pauses.
  EXPECT_EQ(answers, 4);
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{3s, 3s, 3s}));

  FakeClock download_clock;
  auto zip = clawhub_download_skill_zip("x", std::nullopt, registry.call(&download_clock));
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.message(), "ClawHub HTTP 429: slow down");
  // The counter runs on from the first half. A download makes seven tries, and its six pauses are
  // 32 seconds because the 3 from the header is too short for that kind of call.
  EXPECT_EQ(answers, 4 + 7);
  EXPECT_EQ(download_clock.pauses(), std::vector<std::chrono::milliseconds>(6, 32s));
}

TEST(ClawHubFakeRegistryTest, RetriesUntilTheRegistryAnswers) {
  std::atomic<int> answers = 0;
  FakeRegistry registry([&](const httplib::Request&, httplib::Response& res) {
    // The first two answers carry no wait header, so each is followed by the download default of
    // 32 seconds.
    if (++answers < 3) {
      res.status = 429;
      return;
    }
    res.set_content("zip-bytes", "application/zip");
  });
  FakeClock clock;
  auto zip = clawhub_download_skill_zip("x", " 1.2.0 ", registry.call(&clock));
  ASSERT_TRUE(zip) << zip.message();
  EXPECT_EQ(*zip, base64_encode(std::span(reinterpret_cast<const unsigned char*>("zip-bytes"), 9)));
  EXPECT_EQ(zip->size(), 4u * ((9 + 2) / 3));
  EXPECT_EQ(clock.pauses(), (std::vector<std::chrono::milliseconds>{32s, 32s}));
  EXPECT_EQ(registry.requests().back().target, "/api/v1/download?slug=x&version=1.2.0");
}

TEST(ClawHubFakeRegistryTest, FailuresKeepTheirTexts) {
  FakeRegistry registry([](const httplib::Request& req, httplib::Response& res) {
    // A 200 with no body passes the status check and fails in the JSON parser.
    if (req.path.ends_with("/empty")) return res.set_content("", "application/json");
    res.status = 404;
    // A body of blanks leaves no excerpt, so the error ends after the status with no colon.
    res.set_content("  ", "text/plain");
  });
  auto empty = clawhub_skill_detail("empty", registry.call());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.message().starts_with("解析 ClawHub JSON 失败：")) << empty.message();
  EXPECT_EQ(clawhub_skill_detail("gone", registry.call()).message(), "ClawHub HTTP 404");

  // The address is taken while the server runs; after stop() nothing answers there and the
  // connection fails.
  const std::string closed = registry.fake.url();
  registry.fake.stop();
  auto refused = clawhub_skill_detail("x", {.token = "tok-secret", .registry = closed});
  EXPECT_TRUE(refused.message().starts_with("请求 ClawHub 失败：")) << refused.message();
  auto download = clawhub_download_skill_zip("x", std::nullopt, {.registry = closed});
  EXPECT_TRUE(download.message().starts_with("下载 ClawHub 技能失败：")) << download.message();
  // Plain http anywhere but 127.0.0.1 is refused before a connection is made.
  auto plain = clawhub_skill_detail("x", {.registry = "http://example.com"});
  EXPECT_TRUE(plain.message().starts_with("请求 ClawHub 失败：")) << plain.message();
}

TEST(ClawHubFakeRegistryTest, TheTokenStaysWithItsOrigin) {
  FakeRegistry elsewhere(json_answer(R"({"where":"elsewhere"})"));
  // The handler holds this string by reference, because the text needs the port of a registry that
  // is built with that handler. It must be filled before the first request.
  std::string localhost;
  FakeRegistry registry([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/skills/same") return res.set_redirect("/moved/same");
    if (req.path == "/api/v1/skills/port") return res.set_redirect(elsewhere.fake.url("/x"));
    if (req.path == "/api/v1/skills/localhost") return res.set_redirect(localhost);
    res.set_content(R"({"where":"home"})", "application/json");
  });
  localhost = "http://localhost:" + std::to_string(registry.fake.port()) + "/leak";

  auto same = clawhub_skill_detail("same", registry.call());
  ASSERT_TRUE(same) << same.message();
  EXPECT_EQ((*same)["where"], "home");
  auto seen = registry.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/moved/same");
  EXPECT_EQ(seen[1].authorization, "Bearer tok-secret");

  // Another port is another origin. The redirect is still followed, but the new request goes
  // without the token.
  auto port = clawhub_skill_detail("port", registry.call());
  ASSERT_TRUE(port) << port.message();
  EXPECT_EQ((*port)["where"], "elsewhere");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_EQ(elsewhere.requests()[0].authorization, "");
  EXPECT_EQ(elsewhere.requests()[0].agent, "Tolvane Desktop");

  auto named = clawhub_skill_detail("localhost", registry.call());
  ASSERT_FALSE(named);
  EXPECT_EQ(named.message().find("tok-secret"), std::string::npos) << named.message();
  for (const auto& request : registry.requests()) {
    EXPECT_NE(request.target, "/leak");
  }
}

TEST(ClawHubFakeRegistryTest, AnswersOverTheirCapsAreRefused) {
  const std::string over(kClawHubMaxDownload + 1, 'z');
  // The two quotes take the body past the cap and keep it valid JSON, so the size is what fails
  // it.
  const std::string json_over = "\"" + std::string(kClawHubMaxJson, 'j') + "\"";
  FakeRegistry registry([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with("/api/v1/download")) return res.set_content(over, "application/zip");
    res.set_content(json_over, "application/json");
  });
  auto zip = clawhub_download_skill_zip("big", std::nullopt, registry.call());
  ASSERT_FALSE(zip);
  EXPECT_TRUE(zip.message().starts_with("下载 ClawHub 技能失败：")) << zip.message();
  EXPECT_NE(zip.message().find("larger than 83886080 bytes"), std::string::npos) << zip.message();

  auto detail = clawhub_skill_detail("big", registry.call());
  ASSERT_FALSE(detail);
  EXPECT_TRUE(detail.message().starts_with("请求 ClawHub 失败：")) << detail.message();
  EXPECT_NE(detail.message().find("larger than"), std::string::npos) << detail.message();
}

}  // namespace
}  // namespace tolvane::skills
