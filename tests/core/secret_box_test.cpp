/*
 * Checks that a sealed secret opens again under the same name and key, and that the key file is
 * refused unless it is a private regular file of the right size and owner. Tests work in a
 * temporary folder where the first protect_secret creates secret.key. A refused key makes
 * protect_secret fail with a message, while reveal_secret answers nullopt. Tests that swap the key
 * file therefore seal a value first and replace the file afterwards.
 */
#include "core/secret_box.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class SecretBox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "secret_box_test.XXXXXX").string();
    // mkdtemp writes the unique suffix into the buffer it is given, so tmpl must be mutable and
    // dir_ is set after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path key_file() const { return dir_ / "secret.key"; }

  std::string protect(std::string_view name, std::string_view clear) {
    auto sealed = protect_secret(dir_, name, clear);
    EXPECT_TRUE(sealed.ok()) << sealed.message();
    return sealed.ok() ? *sealed : std::string();
  }

  void write_key_file(const fs::path& path, const std::string& bytes, mode_t mode) {
    // Removing the old entry first matters when it is a link: opening it would write through to
    // the target, and chmod would change the target too.
    fs::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  fs::path dir_;
};

TEST_F(SecretBox, RoundTripsAndHidesTheClearText) {
  const std::string cases[] = {"clh_token-123", "", std::string(100'000, 'x'), "\u4f60\u597d"};
  for (const std::string& clear : cases) {
    const std::string sealed = protect("tolvane.clawhubToken", clear);
    EXPECT_TRUE(is_protected_form(sealed));
    // An empty string is found at position 0 of any text, so the empty case must skip this search.
    if (clear.size() > 3) {
      EXPECT_EQ(sealed.find(clear), std::string::npos);
    }
    EXPECT_EQ(reveal_secret(dir_, "tolvane.clawhubToken", sealed), clear);
  }
  // A fresh nonce each time: equal secrets do not give equal stored texts.
  EXPECT_NE(protect("n", "same"), protect("n", "same"));
}

TEST_F(SecretBox, KeyFileIsCreatedPrivatelyOnFirstProtectOnly) {
  EXPECT_EQ(reveal_secret(dir_, "n", "tvsec1:AAAA"), std::nullopt);
  EXPECT_FALSE(fs::exists(key_file()));

  protect("n", "v");
  struct stat st {};
  ASSERT_EQ(lstat(key_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  const std::string sealed = protect("n", "v");
  EXPECT_EQ(reveal_secret(dir_, "n", sealed), "v");
}

TEST_F(SecretBox, ClearTextPassesThrough) {
  // Near misses of the marker: no colon, upper case, a leading space. The match is exact and at
  // the very start.
  for (const char* stored : {"", "plain", "tvsec1", "TVSEC1:abc", " tvsec1:abc"}) {
    EXPECT_EQ(reveal_secret(dir_, "n", stored), stored);
  }
}

TEST_F(SecretBox, ProtectedValueThatDoesNotOpenIsAbsent) {
  const std::string sealed = protect("tolvane.clawhubToken", "secret-value");
  const std::string body = sealed.substr(kSecretMarker.size());
  std::string flipped = sealed;
  // One base64 letter replaces another, so the text still decodes and the refusal must come from
  // checking the decoded bytes. Choosing by the current letter guarantees a real change.
  flipped[kSecretMarker.size() + 20] = flipped[kSecretMarker.size() + 20] == 'A' ? 'B' : 'A';

  const struct {
    const char* what;
    std::string name;
    std::string stored;
  } cases[] = {
      {"another name", "tolvane-device-identity-v1", sealed},
      {"altered byte", "tolvane.clawhubToken", flipped},
      {"truncated", "tolvane.clawhubToken", sealed.substr(0, sealed.size() - 4)},
      {"too short", "tolvane.clawhubToken", "tvsec1:AAAAAAAA"},
      {"not base64", "tolvane.clawhubToken", "tvsec1:" + body.substr(4) + "!!!!"},
      {"marker only", "tolvane.clawhubToken", "tvsec1:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reveal_secret(dir_, c.name, c.stored), std::nullopt) << c.what;
  }

  // This key has the right size and mode, so the file is accepted and the failure comes from
  // opening the text.
  write_key_file(key_file(), std::string(32, '\x11'), 0600);
  EXPECT_EQ(reveal_secret(dir_, "tolvane.clawhubToken", sealed), std::nullopt) << "another key";
}

TEST_F(SecretBox, UnsafeKeyFileIsRefused) {
  const std::string sealed = protect("n", "v");
  std::string good_key(32, '\0');
  // The real key is kept so that the bad files below can hold it: the file's form, not a foreign
  // key, is then what gets it refused.
  std::ifstream(key_file(), std::ios::binary).read(good_key.data(), 32);

  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"readable by others", [&] { write_key_file(key_file(), good_key, 0644); }},
      {"writable by group", [&] { write_key_file(key_file(), good_key, 0620); }},
      {"wrong size", [&] { write_key_file(key_file(), good_key + "x", 0600); }},
      {"symbolic link",
       [&] {
         write_key_file(dir_ / "elsewhere.key", good_key, 0600);
         fs::remove(key_file());
         fs::create_symlink(dir_ / "elsewhere.key", key_file());
       }},
      {"directory",
       [&] {
         fs::remove(key_file());
         fs::create_directory(key_file());
       }},
  };
  for (const auto& c : cases) {
    c.make();
    auto again = protect_secret(dir_, "n", "v2");
    EXPECT_FALSE(again.ok()) << c.what;
    if (!again.ok()) {
      EXPECT_NE(again.message().find("secret.key"), std::string::npos) << c.what;
    }
    EXPECT_EQ(reveal_secret(dir_, "n", sealed), std::nullopt) << c.what;
    fs::remove_all(key_file());
  }

  write_key_file(key_file(), good_key, 0600);
  EXPECT_EQ(reveal_secret(dir_, "n", sealed), "v") << "the same key, safely kept, opens it";
}

TEST_F(SecretBox, KeyFileOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string sealed = protect("n", "v");
  // Mode and content stay as they were, and root could still read the file, so the refusal has to
  // come from the owner check.
  ASSERT_EQ(chown(key_file().c_str(), 4242, 4242), 0);
  EXPECT_FALSE(protect_secret(dir_, "n", "v2").ok());
  EXPECT_EQ(reveal_secret(dir_, "n", sealed), std::nullopt);
}

}  // namespace
}  // namespace tolvane
