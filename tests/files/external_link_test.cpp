/*
 * Checks which links are handed to the system's opener and how refusals are reported. The opener
 * is passed in as a function, so the tests record what would be opened and open nothing. A link
 * refused for its content comes back as an answer with "ok" false and an error key, while a
 * failure of the opener itself becomes a failed result.
 */
#include "files/external_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::files {
namespace {

TEST(ExternalLink, OpensOnlyWebAndMailLinksAsWritten) {
  struct Case {
    const char* url;
    const char* error_key;  // null: opened
    const char* opened;
  };
  // Space around the link is dropped, the ideographic space included, and the rest is passed on
  // unchanged: "HTTPS" is accepted but not lowered. "http:example.org" is refused for want of the
  // slashes, which mailto doesn't need.
  const Case cases[] = {
      {"  https://example.org/Docs?q=A  ", nullptr, "https://example.org/Docs?q=A"},
      {"HTTPS://Example.org/", nullptr, "HTTPS://Example.org/"},
      {"http://127.0.0.1:8080/x", nullptr, "http://127.0.0.1:8080/x"},
      {"mailto:a@example.org", nullptr, "mailto:a@example.org"},
      {" \t\u3000", "shellExternalEmpty", nullptr},
      {"", "shellExternalEmpty", nullptr},
      {"http:example.org", "shellExternalScheme", nullptr},
      {"ftp://example.org/", "shellExternalScheme", nullptr},
      {"file:///etc/passwd", "shellExternalScheme", nullptr},
      {"javascript:alert(1)", "shellExternalScheme", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> opened;
    auto answer = open_external_url(c.url, [&](std::string_view uri) {
      // Copies the text, as the view need not stay valid after the call.
      opened.emplace_back(uri);
      return Status{};
    });
    ASSERT_TRUE(answer) << c.url;
    if (c.error_key == nullptr) {
      EXPECT_EQ(*answer, (nlohmann::json{{"ok", true}})) << c.url;
      EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.url;
    } else {
      EXPECT_EQ((*answer)["ok"], false) << c.url;
      EXPECT_EQ((*answer)["errorKey"], c.error_key) << c.url;
      // A refused link must not reach the opener at all.
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
  auto empty = open_external_url("", [](std::string_view) { return Status{}; });
  EXPECT_EQ((*empty)["error"], "链接不能为空");
  auto scheme = open_external_url("ftp://x", [](std::string_view) { return Status{}; });
  EXPECT_EQ((*scheme)["error"], "仅支持打开 http/https/mailto 外链");
}

TEST(ExternalLink, TheOpenersFailureRejects) {
  auto answer = open_external_url("https://example.org/", [](std::string_view) -> Status {
    return make_error("no handler for https");
  });
  // The opener's own message comes through unchanged.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "no handler for https");
}

}  // namespace
}  // namespace tolvane::files
