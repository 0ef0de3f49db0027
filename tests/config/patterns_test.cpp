#include "config/patterns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::config {
namespace {

TEST(UrlParsing, CanonicalisesLikeTheEngine) {
  struct Case {
    std::string url;
    std::string scheme, host, port, path, query, fragment, username;
  };
  const std::vector<Case> cases = {
      {"HTTP://127.0.0.1:34127", "http", "127.0.0.1", "34127", "/", "", "", ""},
      {"http://LocalHost:80/a?b#c", "http", "localhost", "", "/a", "b", "c", ""},
      {"http://127.0.0.1:034127/x", "http", "127.0.0.1", "34127", "/x", "", "", ""},
      {"http://127.0.0.1:34127\\@evil/", "http", "127.0.0.1", "34127", "/@evil/", "", "", ""},
      {"http://a:b@evil.example:34127/", "http", "evil.example", "34127", "/", "", "", "a"},
      {"tolvane://localhost", "tolvane", "localhost", "", "", "", "", ""},
      {"http://[::1]:8080/", "http", "[::1]", "8080", "/", "", "", ""},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
    EXPECT_EQ(url->query, c.query) << c.url;
    EXPECT_EQ(url->fragment, c.fragment) << c.url;
    EXPECT_EQ(url->username, c.username) << c.url;
  }
  EXPECT_EQ(effective_port(*parse_url("http://127.0.0.1/")), 80);
  EXPECT_EQ(effective_port(*parse_url("http://127.0.0.1:34127/")), 34127);
  EXPECT_FALSE(effective_port(*parse_url("tolvane://localhost")));

  for (std::string bad : {"", "null", "data:text/html,x", "blob:http://127.0.0.1/x", "about:blank",
                          "http:127.0.0.1", "http://", "http://h:99999/", "http://h:1x/",
                          "http://h /", "http://h/\n", "1http://h/", "http://[::1/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(WildcardMatch, MatchesWholeLabels) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"main", "main", true},     {"main", "Main", false},   {"main", "main2", false},
      {"main", "", false},        {"*", "", true},           {"*", "anything", true},
      {"m*n", "main", true},      {"m*n", "mainx", false},   {"ma?n", "main", true},
      {"ma?n", "man", false},     {"[mn]ain", "nain", true}, {"[!m]ain", "main", false},
      {"[^m]ain", "rain", true},  {"w[0-9]", "w7", true},    {"w[0-9]", "wx", false},
      {"[]]x", "]x", true},       {"a[b", "a[b", true},      {"*a*b", "xxaxxb", true},
      {"*a*b", "xxaxxbx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
  }
  EXPECT_TRUE(check_wildcard_pattern("w[0-9]*").ok());
  EXPECT_FALSE(check_wildcard_pattern("w[0-9").ok());
}

TEST(UrlPatternMatch, FillsMissingPartsAsWildcards) {
  struct Case {
    std::string pattern, url;
    bool match;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:34127", "http://127.0.0.1:34127/deep/path?q=1#f", true},
      {"http://127.0.0.1:34127/", "http://127.0.0.1:34127/index.html", true},
      {"http://127.0.0.1:34127/*", "http://127.0.0.1:34127", true},
      {"http://127.0.0.1:34127", "http://127.0.0.1:34128/", false},
      {"http://127.0.0.1:34127", "http://127.0.0.1/", false},
      {"http://127.0.0.1:34127", "https://127.0.0.1:34127/", false},
      {"http://127.0.0.1:34127", "http://localhost:34127/", false},
      {"http://127.0.0.1:34127", "http://127.0.0.10:34127/", false},
      {"http://127.0.0.1:34127", "http://x@127.0.0.1:34127/", false},
      {"http://127.0.0.1:80", "http://127.0.0.1/", true},
      {"http://127.0.0.1:34127/app/*", "http://127.0.0.1:34127/app/x", true},
      {"http://127.0.0.1:34127/app/*", "http://127.0.0.1:34127/other", false},
      {"http://127.0.0.1:34127/a?x=1", "http://127.0.0.1:34127/a?x=2", false},
      {"http://127.0.0.1:34127/a#top", "http://127.0.0.1:34127/a?any#top", true},
      {"http://*.example:*", "http://a.example:9/", true},
      {"*://127.0.0.1:1", "ws://127.0.0.1:1/", true},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.match) << c.pattern << " vs " << c.url;
    EXPECT_EQ(pattern->text(), c.pattern);
  }
  for (std::string bad : {"127.0.0.1:34127", "http://", "http://h:x/", "http://h/:id",
                          "http://h/(a|b)", "http://h/{a}?", "http://h/a+"}) {
    EXPECT_FALSE(UrlPattern::compile(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tolvane::config
