#include "platform/zip_api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/mapped_library.hpp"

namespace tolvane {
namespace {

// Only a backup or a restore needs it, and brings it in.
TEST(ZipApi, LibzipLoadsWithTheFirstArchive) {
  ASSERT_FALSE(testing::library_mapped("libzip.so")) << "libzip loads with the process";
  auto api = platform::zip_api();
  ASSERT_TRUE(api.ok()) << api.message();
  EXPECT_EQ(platform::zip_error_text(**api, ZIP_ER_NOZIP), "Not a zip archive");
  EXPECT_TRUE(testing::library_mapped("libzip.so"));
}

// Either gap is an error naming what is missing, never a table with a null entry.
TEST(ZipApi, AMissingLibraryOrFunctionIsAnError) {
  struct Case {
    const char* soname;
    const char* message;
  };
  for (const Case& c : {Case{"libtolvane-absent.so.1", "could not load libtolvane-absent.so.1"},
                        Case{"libc.so.6", "zip_open is missing"}}) {
    auto api = platform::load_zip_api(c.soname);
    ASSERT_FALSE(api.ok()) << c.soname;
    EXPECT_NE(api.message().find(c.message), std::string::npos) << api.message();
  }
}

}  // namespace
}  // namespace tolvane
