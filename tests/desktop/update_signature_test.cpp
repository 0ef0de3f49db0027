/*
 * Pins down the text an update signature covers and what makes its verification succeed or fail.
 * The signed text ties together a version, a file name and the digest of the installer's bytes, so
 * a signature can't be moved to another release. The tests sign that text with generated keys,
 * decode key and signature from base64 to raw bytes, and verify them with one input changed at a
 * time. The last test builds the same text and signature in a shell script, which shows that the
 * format can be made without this program's code.
 */
#include "desktop/update_signature.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "support/env.hpp"
#include "support/signing_key.hpp"
#include "support/test_files.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::SigningKey;

// Only a view, so the string has to outlive it. A temporary made from a literal, as in
// bytes_of("abc"), lasts until the end of the full expression, which is enough for a call
// argument.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The trim matters for files written by the shell, where base64 ends its output with a newline.
// Text that doesn't decode is recorded as a failure, and the test goes on with an empty vector.
std::vector<unsigned char> raw(const std::string& base64_text) {
  auto decoded = base64_decode(trim_unicode(base64_text));
  EXPECT_TRUE(decoded.has_value()) << base64_text;
  return decoded.value_or(std::vector<unsigned char>{});
}

TEST(UpdateSignature, SignedTextIsHeaderVersionNameAndDigestLines) {
  // No bytes at all is valid input: the last line is then the SHA-256 of empty data. The digest is
  // in lower-case hex and has a newline after it too.
  auto empty = update_signed_message("0.9.0", "tolvane_0.9.0_amd64.deb", bytes_of(""));
  ASSERT_TRUE(empty) << empty.message();
  EXPECT_EQ(*empty,
            "tolvane-update-v1\n0.9.0\ntolvane_0.9.0_amd64.deb\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
  auto abc = update_signed_message("1.0.0-beta.1", "a b.AppImage", bytes_of("abc"));
  ASSERT_TRUE(abc) << abc.message();
  EXPECT_EQ(*abc,
            "tolvane-update-v1\n1.0.0-beta.1\na b.AppImage\n"
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");

  // A line break would let one field pass for two; any control character is refused.
  const std::pair<const char*, const char*> refused[] = {
      {"", "app.deb"},          {"0.9.0", ""},          {"0.9.0\napp.deb", "x"},
      {"0.9.0", "app\n.deb"},   {"0.9.0\r", "app.deb"}, {"0.9.0", "app\t.deb"},
      {"0.9.0", "app\x7f.deb"},
  };
  for (auto [version, name] : refused) {
    EXPECT_FALSE(update_signed_message(version, name, bytes_of("x"))) << version << "|" << name;
  }
  // The length is given because the version holds a NUL: as a plain C string it would end after
  // "0.9" and the NUL would never reach the check.
  EXPECT_FALSE(update_signed_message(std::string_view("0.9\0.0", 6), "app.deb", bytes_of("x")));
}

TEST(UpdateSignature, FileNameIsTheLastPathSegmentAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/p/tolvane_0.9.0_amd64.deb", "tolvane_0.9.0_amd64.deb"},
      {"https://h/p/app.deb?name=other.deb", "app.deb"},
      {"https://h/p/app.deb#other.deb", "app.deb"},
      {"https://h/p/a%20b.deb", "a%20b.deb"},
      {"http://127.0.0.1:8080/app.rpm", "app.rpm"},
      {"https://h/dir/", ""},
      {"https://h", ""},
      {"https://h?x=/y.deb", ""},
  };
  for (auto [url, name] : cases) EXPECT_EQ(update_file_name(url), name) << url;
}

TEST(UpdateSignature, VerifiesOnlyTheReleaseItWasMadeFor) {
  SigningKey key;
  SigningKey stranger;
  const std::string bytes = "installer bytes";
  auto message = update_signed_message("0.9.0", "app.deb", bytes_of(bytes));
  ASSERT_TRUE(message);
  const auto public_key = raw(key.public_base64());
  const auto good = raw(key.sign_base64(*message));

  struct Case {
    const char* what;
    std::vector<unsigned char> key;
    std::vector<unsigned char> signature;
    std::string version;
    std::string name;
    std::string bytes;
    bool verifies;
  };
  // The first row verifies, and each later row departs from it in one input. The older version
  // matters as much as a newer one: a signature for 0.9.0 must not pass for 0.8.9. The short rows
  // cut the 32-byte key to 16 bytes and the 64-byte signature to 32, which has to end in a failed
  // status.
  const Case cases[] = {
      {"the release", public_key, good, "0.9.0", "app.deb", bytes, true},
      {"another version", public_key, good, "0.9.1", "app.deb", bytes, false},
      {"an older version", public_key, good, "0.8.9", "app.deb", bytes, false},
      {"another file name", public_key, good, "0.9.0", "app.rpm", bytes, false},
      {"tampered bytes", public_key, good, "0.9.0", "app.deb", bytes + "!", false},
      {"the bytes alone signed", public_key, raw(key.sign_base64(bytes)), "0.9.0", "app.deb", bytes,
       false},
      {"another key", raw(stranger.public_base64()), good, "0.9.0", "app.deb", bytes, false},
      {"a short key",
       {public_key.begin(), public_key.begin() + 16},
       good,
       "0.9.0",
       "app.deb",
       bytes,
       false},
      {"a short signature",
       public_key,
       {good.begin(), good.begin() + 32},
       "0.9.0",
       "app.deb",
       bytes,
       false},
  };
  for (const auto& c : cases) {
    Status verified =
        verify_update_signature(c.key, c.signature, c.version, c.name, bytes_of(c.bytes));
    EXPECT_EQ(verified.ok(), c.verifies) << c.what << ": " << verified.message();
  }
}

// A release tool with nothing but the openssl command line makes a signature that verifies, as
// the README describes it.
TEST(UpdateSignature, OpensslCommandLineSignsTheSameText) {
  // The exit status tells whether the command can run here; without it the test is skipped, not
  // failed.
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  testing::TempFolder dir;
  const std::string bytes(100000, 'z');
  testing::write_file(dir.path() / "tolvane_0.9.0_amd64.deb", bytes);
  // The raw public key is the last 32 bytes of its DER form, hence the tail. The doubled
  // backslashes leave \n for printf to expand, and cut keeps the digest with its newline but drops
  // the file name, so message.txt matches update_signed_message byte for byte. With -rawin,
  // openssl signs the message itself and not a digest made beforehand.
  testing::write_file(dir.path() / "sign.sh",
                      "set -e\n"
                      "openssl genpkey -algorithm ed25519 -out release.pem\n"
                      "openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | base64 "
                      "> public.txt\n"
                      "{ printf 'tolvane-update-v1\\n%s\\n%s\\n' 0.9.0 tolvane_0.9.0_amd64.deb\n"
                      "  sha256sum tolvane_0.9.0_amd64.deb | cut -d' ' -f1; } > message.txt\n"
                      "openssl pkeyutl -sign -inkey release.pem -rawin -in message.txt "
                      "| base64 -w0 > tolvane_0.9.0_amd64.deb.sig\n");
  // The script uses bare file names, so it has to run inside the folder.
  const std::string command = "cd '" + dir.path().string() + "' && sh sign.sh >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // std::system gives a wait status here, and its exit code means something only if the shell
  // ended normally, so that is tested first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << testing::read_file(dir.path() / "sign.sh");

  const auto public_key = raw(testing::read_file(dir.path() / "public.txt"));
  const auto signature = raw(testing::read_file(dir.path() / "tolvane_0.9.0_amd64.deb.sig"));
  EXPECT_TRUE(verify_update_signature(public_key, signature, "0.9.0", "tolvane_0.9.0_amd64.deb",
                                      bytes_of(bytes)));
  // Same key, signature and bytes; the version alone makes it fail.
  EXPECT_FALSE(verify_update_signature(public_key, signature, "0.9.1", "tolvane_0.9.0_amd64.deb",
                                       bytes_of(bytes)));
}

}  // namespace
}  // namespace tolvane
