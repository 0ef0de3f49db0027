#include "net/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane {
namespace {

TEST(Url, ParsesSpecialUrlsAsTheUrlStandardDoes) {
  struct Case {
    const char* input;
    const char* serialized;
    const char* host;
    uint16_t port;  // the port to connect to
  };
  const Case cases[] = {
      // Schemes and their standard ports.
      {"http://example.com", "http://example.com/", "example.com", 80},
      {"HTTPS://Example.COM:443/A", "https://example.com/A", "example.com", 443},
      {"https://example.com:80/", "https://example.com:80/", "example.com", 80},
      {"http://example.com:8080/x", "http://example.com:8080/x", "example.com", 8080},
      {"http://example.com:080", "http://example.com/", "example.com", 80},
      {"http://example.com:", "http://example.com/", "example.com", 80},
      {"ws://localhost:18789", "ws://localhost:18789/", "localhost", 18789},
      {"wss://localhost:443", "wss://localhost/", "localhost", 443},
      // Slashes: any number, either kind, or none.
      {"http:example.com/a", "http://example.com/a", "example.com", 80},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com", 80},
      {"https:////example.com", "https://example.com/", "example.com", 443},
      // Hosts: IPv4 shorthand, IPv6, percent-encoded domains.
      {"http://127.1:5/", "http://127.0.0.1:5/", "127.0.0.1", 5},
      {"http://0x7f.1", "http://127.0.0.1/", "127.0.0.1", 80},
      {"http://[0:0:0:0:0:0:0:1]:8/", "http://[::1]:8/", "[::1]", 8},
      {"http://[FE80::A]", "http://[fe80::a]/", "[fe80::a]", 80},
      {"http://%65xample.com", "http://example.com/", "example.com", 80},
      // Credentials, path, query and fragment, percent-encoded by their own sets.
      {"http://us er:p@ss@h/a b?q r'#f`g", "http://us%20er:p%40ss@h/a%20b?q%20r%27#f%60g", "h", 80},
      {"http://h/\xc3\xa9{}?\xc3\xa9", "http://h/%C3%A9%7B%7D?%C3%A9", "h", 80},
      {"http://h/100%/%7e", "http://h/100%/%7e", "h", 80},
      {"http://h/a/./b/../c/%2e%2E/d", "http://h/a/d", "h", 80},
      {"http://h/a/..", "http://h/", "h", 80},
      {"http://h?", "http://h/?", "h", 80},
      {"http://h/?a=1#x?y#z", "http://h/?a=1#x?y#z", "h", 80},
      {" \t\x01http://ex\tample.com\r\n ", "http://example.com/", "example.com", 80},
      // File URLs: "localhost" is no host, a drive letter stays at the root.
      {"file:///tmp/a%20b.txt", "file:///tmp/a%20b.txt", "", 0},
      {"FILE://LocalHost/tmp/x", "file:///tmp/x", "", 0},
      {"file:/tmp/x", "file:///tmp/x", "", 0},
      {"file:tmp/x", "file:///tmp/x", "", 0},
      {"file:\\\\\\tmp\\x", "file:///tmp/x", "", 0},
      {"file://Server/share/x", "file://server/share/x", "server", 0},
      {"file:///C|/a/../../b", "file:///C:/b", "", 0},
      {"file://C:/x", "file:///C:/x", "", 0},
      {"file:///tmp/x?line=3#top", "file:///tmp/x?line=3#top", "", 0},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.message();
    EXPECT_EQ(url->serialize(), c.serialized) << "input: " << c.input;
    EXPECT_EQ(url->host, c.host) << "input: " << c.input;
    EXPECT_EQ(url->port_or_default(), c.port) << "input: " << c.input;
  }
}

TEST(Url, BadInputGivesTheFault) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"", "relative URL without a base"},
      {"example.com/a", "relative URL without a base"},
      {"/tmp/x", "relative URL without a base"},
      {"1http://h", "relative URL without a base"},
      {"C:\\x.txt", kUnsupportedUrlScheme},
      {"mailto:a@b.c", kUnsupportedUrlScheme},
      {"ftp://h/", kUnsupportedUrlScheme},
      {"http://", "empty host"},
      {"http://user@:80", "empty host"},
      {"http://h:65536", "invalid port number"},
      {"http://h:8x", "invalid port number"},
      {"http://h:-1", "invalid port number"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[1:2:3]", "invalid IPv6 address"},
      {"http://256.0.0.1", "invalid IPv4 address"},
      {"http://a b", "invalid domain character"},
      {"http://a%00b", "invalid domain character"},
      {"http://b\xc3\xbc"
       "cher.de",
       "invalid international domain name"},
      {"file://a:80/x", "invalid domain character"},
      {"file://user@h/x", "invalid domain character"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url.ok()) << input << " gave " << url->serialize();
    EXPECT_EQ(url.message(), expected) << "input: " << input;
  }
}

TEST(Url, RequestTargetIsPathAndQuery) {
  auto url = parse_url("http://h/a b?x=1#frag");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->request_target(), "/a%20b?x=1");
  EXPECT_EQ(url->path, "/a%20b");
}

}  // namespace
}  // namespace tolvane
