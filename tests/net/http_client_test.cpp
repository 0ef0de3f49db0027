#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <string>

#include "net/service_urls.hpp"
#include "support/env.hpp"
#include "support/fake_http_server.hpp"
#include "support/mapped_library.hpp"
#include "support/test_ports.hpp"

namespace tolvane {
namespace {

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen-Agent", req.get_header_value("User-Agent"));
      res.set_content("hi there", "text/plain");
    });
    fake.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    fake.server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "application/json");
    });
    fake.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    fake.start();
  }
  testing::FakeHttpServer fake;
};

TEST_F(HttpClient, FetchesBodyStatusAndHeaders) {
  auto r = http_fetch({.url = fake.url("/hello"), .headers = {{"User-Agent", "Tolvane Desktop"}}});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hi there");
  bool seen = false;
  for (auto& [k, v] : r->headers) seen = seen || (k == "x-seen-agent" && v == "Tolvane Desktop");
  EXPECT_TRUE(seen);
}

TEST_F(HttpClient, ErrorStatusIsAValueAndPostCarriesTheBody) {
  auto missing = http_fetch({.url = fake.url("/missing")});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  auto echo = http_fetch({.url = fake.url("/echo"), .method = "POST", .body = R"({"a":1})"});
  ASSERT_TRUE(echo.ok());
  EXPECT_EQ(echo->body, R"({"a":1})");
}

TEST_F(HttpClient, BodyOverTheLimitIsAnErrorNotATruncation) {
  auto r = http_fetch({.url = fake.url("/big"), .max_body = 1000});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("larger than 1000 bytes"), std::string::npos) << r.message();
}

TEST_F(HttpClient, HttpsOnlyRefusesPlainHttpExceptLoopback) {
  EXPECT_TRUE(is_https_or_local_http("https://example.com/x"));
  EXPECT_TRUE(is_https_or_local_http("http://127.0.0.1:8080/x"));
  EXPECT_FALSE(is_https_or_local_http("http://example.com/x"));
  EXPECT_FALSE(is_https_or_local_http("http://127.0.0.1.evil.example/x"));
  EXPECT_FALSE(is_https_or_local_http("ftp://example.com/x"));
  // Judged on the parsed parts, as curl reads them.
  for (const char* url :
       {"http://127.0.0.1:80@other-host/", "http://127.0.0.1:x@127.0.0.2:8080/Tolvane.deb",
        "http://user@127.0.0.1:8080/", "http://127.0.0.1/x", "http://127.0.0.1:/x",
        "http://127.0.0.2:8080/x", "HTTP://localhost:8080/x", "not a url"}) {
    EXPECT_FALSE(is_https_or_local_http(url)) << url;
  }
  EXPECT_TRUE(is_https_or_local_http("HTTPS://example.com/x"));
  auto r = http_fetch({.url = "http://example.invalid/x", .https_only = true});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("plain http"), std::string::npos);
}

TEST_F(HttpClient, ConnectionRefusedIsAnError) {
  // A port nobody listens on that no other test gets meanwhile; a stopped server's port may
  // already belong to another test's server.
  auto r =
      http_fetch({.url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/hello",
                  .timeout = std::chrono::seconds(3)});
  EXPECT_FALSE(r.ok());
}

TEST(ServiceUrls, EnvironmentOverridesTheDefaultWithoutTrailingSlash) {
  {
    testing::ScopedAppPaths unset("TOLVANE_NPM_REGISTRY_URL", std::nullopt);
    EXPECT_EQ(service_url(Service::NpmRegistry), "https://registry.npmjs.org");
  }
  {
    testing::ScopedAppPaths empty("TOLVANE_NPM_REGISTRY_URL", "");
    EXPECT_EQ(service_url(Service::NpmRegistry), "https://registry.npmjs.org");
  }
  testing::ScopedAppPaths set("TOLVANE_NPM_REGISTRY_URL", "http://127.0.0.1:9/reg//");
  EXPECT_EQ(service_url(Service::NpmRegistry), "http://127.0.0.1:9/reg");
}

// The library and the dozen it brings are loaded by the first request, not with the process.
TEST_F(HttpClient, LibcurlLoadsWithTheFirstRequest) {
  if (testing::library_mapped("libcurl.so")) {
    // Run alone (as ctest runs each test), nothing but the process's own linking can have loaded
    // it.
    ASSERT_NE(::testing::UnitTest::GetInstance()->test_to_run_count(), 1)
        << "libcurl loads with the process";
    GTEST_SKIP() << "an earlier test of this process made a request";
  }
  auto r = http_fetch({.url = fake.url("/hello")});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->body, "hi there");
  EXPECT_TRUE(testing::library_mapped("libcurl.so"));
}

}  // namespace
}  // namespace tolvane
