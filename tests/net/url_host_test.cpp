#include "net/url_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tolvane {
namespace {

TEST(UrlHost, SerializesHostsAsTheUrlStandardDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"LOCALHOST", "localhost"},
      {"Example.COM", "example.com"},
      {"localhost.", "localhost."},
      {"%6Cocalhost", "localhost"},
      {"127.1", "127.0.0.1"},
      {"127.0.0.1.", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0X7F.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"1.2.65535", "1.2.255.255"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::]", "[::]"},
      {"[1::]", "[1::]"},
      {"[FE80::A]", "[fe80::a]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:0:2:0:0:3:0:0]", "[1:0:2::3:0:0]"},
      {"[::ffff:127.0.0.1]", "[::ffff:7f00:1]"},
      {"[0001:02:003:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]"},
  };
  for (const auto& [input, expected] : cases) {
    auto host = parse_url_host(input);
    ASSERT_TRUE(host.ok()) << input << ": " << host.message();
    EXPECT_EQ(*host, expected) << "input: " << input;
  }
}

TEST(UrlHost, RefusesWhatTheUrlStandardRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty host"},
      {"[::1", "invalid IPv6 address"},
      {"[]", "invalid IPv6 address"},
      {"[:1]", "invalid IPv6 address"},
      {"[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"[::1::]", "invalid IPv6 address"},
      {"[::1:]", "invalid IPv6 address"},
      {"[12345::]", "invalid IPv6 address"},
      {"[::1.2.3.256]", "invalid IPv6 address"},
      {"[::1.2.3]", "invalid IPv6 address"},
      {"[::01.2.3.4]", "invalid IPv6 address"},
      {"[1:2:3:4:5:6:7:1.2.3.4]", "invalid IPv6 address"},
      {"256.0.0.1", "invalid IPv4 address"},
      {"1.2.3.4.5", "invalid IPv4 address"},
      {"1.2.3.09", "invalid IPv4 address"},
      {"0x100000000", "invalid IPv4 address"},
      {"1.2.65536", "invalid IPv4 address"},
      {"a<b", "invalid domain character"},
      {"a%25b", "invalid domain character"},
      {"local%00host", "invalid domain character"},
      {"%20", "invalid domain character"},
      {"a|b", "invalid domain character"},
      {"b\xc3\xbc"
       "cher.de",
       "invalid international domain name"},
      {"%C3%BC", "invalid international domain name"},
  };
  for (const auto& [input, expected] : cases) {
    auto host = parse_url_host(input);
    ASSERT_FALSE(host.ok()) << input << " gave " << *host;
    EXPECT_EQ(host.message(), expected) << "input: " << input;
  }
}

}  // namespace
}  // namespace tolvane
