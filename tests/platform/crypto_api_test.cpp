#include "platform/crypto_api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/secret_box.hpp"
#include "support/env.hpp"
#include "support/mapped_library.hpp"

namespace tolvane {
namespace {

// Nothing in a session's first seconds needs it: the first secret sealed brings it in.
TEST(CryptoApi, LibcryptoLoadsWithTheFirstSecret) {
  if (testing::library_mapped("libcrypto.so")) {
    // Run alone (as ctest runs each test), only the process's own linking can have loaded it.
    ASSERT_NE(::testing::UnitTest::GetInstance()->test_to_run_count(), 1)
        << "libcrypto loads with the process";
    GTEST_SKIP() << "an earlier test of this process loaded it";
  }
  testing::TempFolder dir;
  ASSERT_FALSE(dir.path().empty());
  auto sealed = protect_secret(dir.path(), "token", "s3cret");
  ASSERT_TRUE(sealed.ok()) << sealed.message();
  EXPECT_TRUE(is_protected_form(*sealed));
  EXPECT_TRUE(testing::library_mapped("libcrypto.so"));
}

// Either gap is an error naming what is missing, never a table with a null entry.
TEST(CryptoApi, AMissingLibraryOrFunctionIsAnError) {
  struct Case {
    const char* soname;
    const char* message;
  };
  for (const Case& c : {Case{"libtolvane-absent.so.1", "could not load libtolvane-absent.so.1"},
                        Case{"libc.so.6", "RAND_bytes is missing"}}) {
    auto api = platform::load_crypto_api(c.soname);
    ASSERT_FALSE(api.ok()) << c.soname;
    EXPECT_NE(api.message().find(c.message), std::string::npos) << api.message();
  }
}

}  // namespace
}  // namespace tolvane
