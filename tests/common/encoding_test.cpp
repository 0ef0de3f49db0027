#include "common/encoding.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::string_literals;

struct PercentCase {
  std::string in;
  std::optional<std::string> strict;  // nothing: refused
  std::string lenient;
};

TEST(PercentDecode, StrictRefusesWhatLenientKeeps) {
  const PercentCase cases[] = {
      {"", "", ""},
      {"plain/path.js", "plain/path.js", "plain/path.js"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%e4%B8%ad", "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {"%2F..%2f", "/../", "/../"},
      {"+a+b", "+a+b", "+a+b"},  // a plus sign is not a space outside forms
      {"%2B", "+", "+"},
      {"%", std::nullopt, "%"},
      {"%4", std::nullopt, "%4"},
      {"a%4", std::nullopt, "a%4"},
      {"100%", std::nullopt, "100%"},
      {"%zz", std::nullopt, "%zz"},
      {"%G1%4g", std::nullopt, "%G1%4g"},
      {"%%41", std::nullopt, "%A"},
      {"%zz%4%", std::nullopt, "%zz%4%"},
      {"%00", std::nullopt, "\0"s},
      {"%00x", std::nullopt, "\0x"s},
      {"a\0b"s, std::nullopt, "a\0b"s},
      {"%ff\xff", "\xff\xff", "\xff\xff"},  // bytes pass through; UTF-8 is the caller's concern
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode_strict(c.in), c.strict) << "strict: " << c.in;
    EXPECT_EQ(percent_decode_lenient(c.in), c.lenient) << "lenient: " << c.in;
  }
}

TEST(HexDigitValue, ReadsBothCasesAndRefusesTheRest) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) {
    EXPECT_EQ(hex_digit_value(c), -1) << int(c);
  }
}

std::vector<unsigned char> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64, DecodesOnlyTheStrictForm) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AA==", "\0"s},
      {"Zh==", "f"},  // unused low bits are not checked
      {"Zg", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg=A", std::nullopt},
      {"Z=gA", std::nullopt},
      {"Zm9v====", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm 9", std::nullopt},
      {"Zm-_", std::nullopt},  // the URL alphabet is another encoding
      {"Zm9v\0\0\0\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode(c.in);
    if (!c.out) {
      EXPECT_FALSE(decoded) << c.in;
    } else {
      ASSERT_TRUE(decoded) << c.in;
      EXPECT_EQ(*decoded, bytes_of(*c.out)) << c.in;
    }
  }
}

TEST(Base64, AgreesWithOpenSslBothWays) {
  std::mt19937 random(7);
  for (size_t size = 0; size < 70; ++size) {
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    std::string expected(4 * ((size + 2) / 3) + 1, '\0');
    expected.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(expected.data()), bytes.data(), static_cast<int>(size))));
    EXPECT_EQ(base64_encode(bytes), expected) << size;
    EXPECT_EQ(base64_decode(expected), bytes) << size;
  }
}

}  // namespace
}  // namespace tolvane
