/*
 * Table-driven checks of the gateway address code at two levels. The first test feeds text to
 * validate_gateway_ws_url, which gives a host and port or nothing. The others call parse_ws_url
 * and look at the normalised URL, the failure text, and the target and port used to connect. The
 * serializer rows show that a scheme's default port is dropped, which explains several port rows
 * of the first table. Rows share no state, so their order does not matter.
 */
#include "gateway/gateway_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane {

// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// GatewayAddress. Inside the unnamed namespace below it would not be found, and failed comparisons
// would lose this readable form.
void PrintTo(const GatewayAddress& a, std::ostream* os) {
  *os << a.host << " port " << a.port;
}

namespace {

struct RuleCase {
  const char* input;
  // Empty means the address is refused. No reason comes with it, so this table cannot tell one
  // kind of refusal from another.
  std::optional<GatewayAddress> expected;
};

TEST(GatewayUrl, AddressRuleAcceptsOnlyLoopbackWsAddresses) {
  const RuleCase cases[] = {
      {"ws://127.0.0.1:18789", GatewayAddress{"127.0.0.1", 18789}},
      {"  ws://localhost:18789/  ", GatewayAddress{"localhost", 18789}},
      {"\u3000ws://localhost:18789\u00a0", GatewayAddress{"localhost", 18789}},
      {"WS://LOCALHOST", GatewayAddress{"localhost", 18789}},
      {"ws://[::1]:18789", GatewayAddress{"[::1]", 18789}},
      {"ws://[0:0:0:0:0:0:0:1]:18789", GatewayAddress{"[::1]", 18789}},
      {"ws://127.1:18789", GatewayAddress{"127.0.0.1", 18789}},
      {"ws://0x7f.0.0.1:5", GatewayAddress{"127.0.0.1", 5}},
      {"ws://2130706433", GatewayAddress{"127.0.0.1", 18789}},
      {"ws://0177.0.0.1", GatewayAddress{"127.0.0.1", 18789}},
      {"ws://127.0.0.1.:7", GatewayAddress{"127.0.0.1", 7}},
      {"ws://%6Cocalhost:9", GatewayAddress{"localhost", 9}},
      {"ws:localhost:9", GatewayAddress{"localhost", 9}},
      {"ws:\\\\localhost:9\\x", GatewayAddress{"localhost", 9}},
      {"ws://user:secret@localhost:9/p?q#f", GatewayAddress{"localhost", 9}},
      {"ws://local\nhost:9", GatewayAddress{"localhost", 9}},
      // Default and dropped ports.
      {"ws://localhost", GatewayAddress{"localhost", 18789}},
      {"wss://localhost", GatewayAddress{"localhost", 443}},
      {"ws://localhost:0", GatewayAddress{"localhost", 18789}},
      {"ws://localhost:80", GatewayAddress{"localhost", 18789}},
      {"ws://localhost:", GatewayAddress{"localhost", 18789}},
      {"wss://localhost:443", GatewayAddress{"localhost", 443}},
      {"wss://localhost:0", GatewayAddress{"localhost", 443}},
      {"wss://localhost:80", GatewayAddress{"localhost", 80}},
      {"ws://localhost:443", GatewayAddress{"localhost", 443}},
      {"ws://localhost:018789", GatewayAddress{"localhost", 18789}},
      // Refused.
      {"http://127.0.0.1:18789", std::nullopt},
      {"https://localhost:18789", std::nullopt},
      {"ftp://localhost", std::nullopt},
      {"ws://192.168.1.5:18789", std::nullopt},
      {"ws://localhost.:18789", std::nullopt},
      {"ws://localhost.localdomain", std::nullopt},
      {"ws://127.0.0.2", std::nullopt},
      {"ws://[::2]", std::nullopt},
      {"ws://[::ffff:127.0.0.1]", std::nullopt},
      {"ws://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f"
       "\xef\xbd\x93\xef\xbd\x94",
       std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"localhost:18789", std::nullopt},
      {"//localhost:18789", std::nullopt},
      {"ws://", std::nullopt},
      {"ws://:18789", std::nullopt},
      {"ws://user@:18789", std::nullopt},
      {"ws://localhost:65536", std::nullopt},
      {"ws://localhost:18789x", std::nullopt},
      {"ws://localhost:-1", std::nullopt},
      {"ws://[::1", std::nullopt},
      {"ws://256.0.0.1", std::nullopt},
      {"ws://1.2.3.4.5", std::nullopt},
      {"ws://lo calhost", std::nullopt},
      {"ws://local%00host", std::nullopt},
  };
  for (const auto& c : cases) {
    // A mismatch does not end the loop, so one run reports all failing rows.
    EXPECT_EQ(validate_gateway_ws_url(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(GatewayUrl, SerializesAsTheUrlStandardDoes) {
  // Backslashes count as slashes, and dot segments are resolved even when written as %2e:
  // /a/./b/../c/%2e%2E/d loses b and c and ends as /a/d. With several @ signs the last one ends
  // the credentials, so a@b@localhost has the user a%40b.
  const std::pair<const char*, const char*> cases[] = {
      {"ws://LOCALHOST", "ws://localhost/"},
      {"WSS://Example.COM:443/A", "wss://example.com/A"},
      {"ws://127.1:18789", "ws://127.0.0.1:18789/"},
      {"ws://[0:0:0:0:0:0:0:1]:80/", "ws://[::1]/"},
      {"ws:localhost:18789", "ws://localhost:18789/"},
      {"ws:///localhost", "ws://localhost/"},
      {"ws:\\\\localhost\\a\\..\\b", "ws://localhost/b"},
      {"ws://localhost/a/./b/../c/%2e%2E/d", "ws://localhost/a/d"},
      {"ws://localhost/a/..", "ws://localhost/"},
      {"ws://localhost/a/.", "ws://localhost/a/"},
      {"ws://user:pa ss@localhost/p a?q r#f g", "ws://user:pa%20ss@localhost/p%20a?q%20r#f%20g"},
      {"ws://a@b@localhost", "ws://a%40b@localhost/"},
      {"ws://:only@localhost", "ws://:only@localhost/"},
      {"ws://@localhost", "ws://localhost/"},
      {"ws://localhost?x='y'&z=\"\xc3\xa9\"", "ws://localhost/?x=%27y%27&z=%22%C3%A9%22"},
      {"ws://localhost/\xc3\xa9{}`", "ws://localhost/%C3%A9%7B%7D%60"},
      {"ws://localhost?", "ws://localhost/?"},
      {"ws://localhost#", "ws://localhost/#"},
      {"ws://localhost/?a=1#x?y#z", "ws://localhost/?a=1#x?y#z"},
      {" \t\x01ws://local\thost:18789\r\n ", "ws://localhost:18789/"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_ws_url(input);
    // Ends the test on a failed parse, because the next check reads the value through url.
    ASSERT_TRUE(url.ok()) << input << ": " << url.message();
    EXPECT_EQ(url->serialize(), expected) << "input: " << input;
  }
}

TEST(GatewayUrl, ParseFailuresDescribeTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"1ws://localhost", "relative URL without a base"},
      {"http://localhost", "not a ws or wss URL"},
      {"ws://", "empty host"},
      {"ws://localhost:99999", "invalid port number"},
      {"ws://localhost:1a", "invalid port number"},
      {"ws://[::1", "invalid IPv6 address"},
      {"ws://1.2.3.09", "invalid IPv4 address"},
      {"ws://a<b", "invalid domain character"},
      {"ws://b\xc3\xbc"
       "cher.de",
       "invalid international domain name"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = parse_ws_url(input);
    ASSERT_FALSE(url.ok()) << input;
    EXPECT_EQ(url.message(), expected) << "input: " << input;
  }
}

TEST(GatewayUrl, ConnectTargetAndPort) {
  auto url = parse_ws_url("ws://localhost/a b?x=1#frag");
  ASSERT_TRUE(url.ok());
  // The query belongs to the request target, but the fragment is left out.
  EXPECT_EQ(url->request_target(), "/a%20b?x=1");
  // Without a port the parsed URL answers 80, the ws default, and not the 18789 that
  // validate_gateway_ws_url fills in.
  EXPECT_EQ(url->port_or_default(), 80);
  auto secure = parse_ws_url("wss://localhost:8443");
  ASSERT_TRUE(secure.ok());
  EXPECT_EQ(secure->port_or_default(), 8443);
  EXPECT_EQ(secure->request_target(), "/");
}

}  // namespace
}  // namespace tolvane
