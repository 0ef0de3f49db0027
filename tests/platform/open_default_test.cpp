#include "platform/open_default.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::platform {
namespace {

// Only the two together divert URIs into the file: the switch alone, or the variable alone,
// leaves them to the desktop. Nothing here opens a URI unless recording is on.
TEST(OpenedUriRecorder, RecordsOnlyUnderAutomationWithTheFileNamed) {
  testing::TempFolder dir;
  const auto file = dir.path() / "opened.txt";
  {
    testing::ScopedAppPaths named(kOpenedUrisTestFileEnv, file.string());
    EXPECT_FALSE(record_opened_uris_for_tests(false));
    ASSERT_TRUE(record_opened_uris_for_tests(true));
    EXPECT_TRUE(open_uri_with_default_handler("https://example.test/a?b=c").ok());
    EXPECT_TRUE(open_uri_with_default_handler("http://127.0.0.1:9/verify").ok());
    // A line break would forge a second recorded address.
    EXPECT_FALSE(open_uri_with_default_handler("https://x.test/\nhttps://y.test/").ok());
    EXPECT_EQ(testing::read_file(file), "https://example.test/a?b=c\nhttp://127.0.0.1:9/verify\n");
  }
  {
    testing::ScopedAppPaths unnamed(kOpenedUrisTestFileEnv, std::nullopt);
    EXPECT_FALSE(record_opened_uris_for_tests(true));
  }
}

}  // namespace
}  // namespace tolvane::platform
