/*
 * Checks the mapping between file URLs and local paths in both directions, and the lookup that
 * also demands a file on disk. The two tables work on text alone, so the paths in them need not
 * exist. The lookup test makes real entries in a temporary folder and expects URL errors to pass
 * through it unchanged. Failures are compared with the shared message constants, which tell apart
 * an invalid URL, another scheme, a URL without a local path and a path that is no file.
 */
#include "files/local_file_url.hpp"

#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/test_files.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

TEST(LocalFileUrl, MapsFileUrlsToLocalPaths) {
  struct Case {
    const char* url;
    // Holds the expected path when ok is true and the expected message otherwise.
    std::string_view path_or_error;
    bool ok;
  };
  // Surrounding white space is dropped, the scheme and "localhost" ignore case, and backslashes
  // count as slashes. Query and fragment are cut off. Dot segments are resolved even when escaped,
  // so /tmp/%2e%2e/etc/x becomes /etc/x. A lone % stays as it is. Any host but localhost has no
  // local path, 127.1 included, and neither has a name with a NUL or bytes that are not UTF-8.
  // "C:\x.txt" reads as a URL with scheme "C", hence the message for a wrong scheme rather than
  // for an invalid URL.
  const Case cases[] = {
      {"file:///home/a/b%20c.txt", "/home/a/b c.txt", true},
      {"  file://localhost/tmp/x.txt\n", "/tmp/x.txt", true},
      {"FILE://LocalHost/tmp/x.txt", "/tmp/x.txt", true},
      {"file:/tmp/x.txt", "/tmp/x.txt", true},
      {"file:tmp/x.txt", "/tmp/x.txt", true},
      {"file:///tmp/a/../b/./c.md?line=3#top", "/tmp/b/c.md", true},
      {"file:///tmp/%2e%2e/etc/x", "/etc/x", true},
      {"file:\\\\\\tmp\\x.txt", "/tmp/x.txt", true},
      {"file:///tmp/%E4%B8%AD.md", "/tmp/中.md", true},
      {"file:///tmp/100%", "/tmp/100%", true},
      {"file://server/share/x.txt", kNoLocalPathError, false},
      {"file://127.1/tmp/x.txt", kNoLocalPathError, false},
      {"file://a b/x.txt", kInvalidUrlError, false},
      {"https://[::1/x.txt", kInvalidUrlError, false},
      {"file:///tmp/a%00b", kNoLocalPathError, false},
      {"file:///tmp/%FF.txt", kNoLocalPathError, false},
      {"C:\\x.txt", kNotFileUrlError, false},
      {"https://example.org/x.txt", kNotFileUrlError, false},
      {"x.txt", kInvalidUrlError, false},
      {"/tmp/x.txt", kInvalidUrlError, false},
      {"", kInvalidUrlError, false},
      {"1file:///x", kInvalidUrlError, false},
  };
  for (const Case& c : cases) {
    auto path = local_path_from_file_url(c.url);
    ASSERT_EQ(path.ok(), c.ok) << c.url;
    if (c.ok) {
      EXPECT_EQ(path->string(), c.path_or_error) << c.url;
    } else {
      EXPECT_EQ(path.message(), c.path_or_error) << c.url;
    }
  }
}

TEST(LocalFileUrl, TheFileMustExistAndBeNoFolder) {
  testing::TempFolder dir("tolvane-local-file");
  testing::write_file(dir.path() / "note.md", "# hi");
  fs::create_symlink(dir.path() / "note.md", dir.path() / "link.md");
  const std::string base = "file://" + dir.path().string();
  EXPECT_EQ(local_file_from_url(base + "/note.md").value(), dir.path() / "note.md");
  // A link to a file counts as a file, and the answer is the link's own path, not its target.
  EXPECT_EQ(local_file_from_url(base + "/link.md").value(), dir.path() / "link.md");
  // A folder with or without the closing slash and a missing file share one message.
  for (const std::string& url : {base, base + "/missing.md", base + "/"}) {
    auto path = local_file_from_url(url);
    ASSERT_FALSE(path) << url;
    EXPECT_EQ(path.message(), kNotAFileError) << url;
  }
  EXPECT_EQ(local_file_from_url("x.txt").message(), kInvalidUrlError);
}

// The URL a picked file is answered with leads back to the same file.
TEST(LocalFileUrl, PathsMakeUrlsThatLeadBackToThem) {
  struct Case {
    const char* path;
    const char* url;
  };
  // Characters with a meaning in a URL must be escaped, the percent sign above all: "%41" becomes
  // "%2541", or the way back would turn it into "A". Text outside ASCII is escaped byte by byte,
  // three escapes for 中.
  const Case cases[] = {
      {"/", "file:///"},
      {"/tmp/a b/c.md", "file:///tmp/a%20b/c.md"},
      {"/tmp/#1?x=%41.txt", "file:///tmp/%231%3Fx=%2541.txt"},
      {"/tmp/back\\slash\"quote<>`{}", "file:///tmp/back%5Cslash%22quote%3C%3E%60%7B%7D"},
      {"/tmp/中文.md", "file:///tmp/%E4%B8%AD%E6%96%87.md"},
      {"/tmp/line\nbreak\x7f", "file:///tmp/line%0Abreak%7F"},
      {"/tmp/\xFF.bin", "file:///tmp/%FF.bin"},
  };
  for (const Case& c : cases) {
    auto url = file_url_from_path(c.path);
    ASSERT_TRUE(url) << c.path;
    EXPECT_EQ(*url, c.url) << c.path;
    if (std::string_view(c.path) == "/tmp/\xFF.bin") continue;  // no UTF-8, so no way back
    auto back = local_path_from_file_url(*url);
    ASSERT_TRUE(back) << *url;
    EXPECT_EQ(back->string(), c.path);
  }
  // A relative path gives no URL, as there is no base folder to resolve it against.
  EXPECT_EQ(file_url_from_path("relative/x.md"), std::nullopt);
}

}  // namespace
}  // namespace tolvane::files
