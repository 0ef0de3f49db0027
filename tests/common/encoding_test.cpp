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

TEST(Encoders, EachKindKeepsItsOwnCharacters) {
  using Encoder = std::string (*)(std::string_view);
  const Encoder hex = [](std::string_view text) {
    return hex_encode({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  };
  struct Case {
    const char* kind;
    Encoder encode;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"component", percent_encode_component, "AZaz09-._~", "AZaz09-._~"},
      {"component", percent_encode_component, "a b", "a%20b"},
      {"component", percent_encode_component, "a+b*c", "a%2Bb%2Ac"},
      {"component", percent_encode_component, "http://localhost:1455/auth/callback",
       "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"},
      {"component", percent_encode_component, "\xc3\xa9\x01", "%C3%A9%01"},
      {"component", percent_encode_component, "", ""},
      {"form", form_urlencode, "a b&c=d/\xc3\xa9*-._~+", "a+b%26c%3Dd%2F%C3%A9*-._%7E%2B"},
      {"form", form_urlencode, "", ""},
      {"base64url", base64url_encode, "", ""},
      {"base64url", base64url_encode, "f", "Zg"},
      {"base64url", base64url_encode, "fo", "Zm8"},
      {"base64url", base64url_encode, "foo", "Zm9v"},
      {"base64url", base64url_encode, "foob", "Zm9vYg"},
      {"base64url", base64url_encode, "\xfb\xff", "-_8"},
      {"hex", hex, "\x00\x0f\xab\xff"s, "000fabff"},
      {"hex", hex, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(c.in), c.out) << c.kind << ": " << c.in;
}

TEST(FormDecode, StrictRefusesWhatLenientKeeps) {
  const PercentCase cases[] = {
      {"a+b%26c%3dd%2F%C3%A9", "a b&c=d/\xc3\xa9", "a b&c=d/\xc3\xa9"},
      {"%2B+", "+ ", "+ "},
      {"", "", ""},
      {"%zz%", std::nullopt, "%zz%"},
      {"a%4", std::nullopt, "a%4"},
      {"%00", std::nullopt, "\0"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urldecode_strict(c.in), c.strict) << "strict: " << c.in;
    EXPECT_EQ(form_urldecode(c.in), c.lenient) << "lenient: " << c.in;
  }
  EXPECT_EQ(form_urldecode(form_urlencode("tok en+/?\x01")), "tok en+/?\x01");
}

TEST(Base64Url, DecodesWithOrWithoutPaddingAndOnlyItsAlphabet) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zg==", "f"},
      {"Zm9vYg", "foob"},
      {"-_8", "\xfb\xff"},
      {"+_8", std::nullopt},
      {"/w", std::nullopt},
      {"Z", std::nullopt},
      {"Zg=A", std::nullopt},
      {"Zm9v YQ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = base64url_decode(c.in);
    if (!c.out) {
      EXPECT_FALSE(decoded) << c.in;
    } else {
      ASSERT_TRUE(decoded) << c.in;
      EXPECT_EQ(*decoded, bytes_of(*c.out)) << c.in;
    }
  }
  std::mt19937 random(11);
  for (size_t size = 0; size < 40; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes_of(bytes)) << size;
  }
}

TEST(Base64Explained, DecodesCanonicalTextAndNamesEachFault) {
  struct Case {
    std::string in;
    std::string bytes_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"+/+/", "\xFB\xFF\xBF", true},
      {"Zm9v!", "Invalid symbol 33, offset 4.", false},
      {"Zm 9v", "Invalid symbol 32, offset 2.", false},
      {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
      {"Zm-_", "Invalid symbol 45, offset 2.", false},
      {"\xC3\xA9", "Invalid symbol 195, offset 0.", false},
      {"Zg=A", "Invalid symbol 61, offset 2.", false},
      {"Z=g=", "Invalid symbol 61, offset 1.", false},
      {"Zm9vY", "Invalid input length: 5", false},
      {"Z", "Invalid input length: 1", false},
      {"Z===", "Invalid input length: 1", false},
      {"Zg", "Invalid padding", false},
      {"Zg=", "Invalid padding", false},
      {"Zg===", "Invalid padding", false},
      {"Zm8==", "Invalid padding", false},
      {"Zm9v=", "Invalid padding", false},
      {"Zm9v====", "Invalid padding", false},
      {"====", "Invalid padding", false},
      {"Zh==", "Invalid last symbol 104, offset 1.", false},
      {"Zm9=", "Invalid last symbol 57, offset 2.", false},
      {"Zm9vZm9=", "Invalid last symbol 57, offset 6.", false},
  };
  for (const Case& c : cases) {
    auto decoded = base64_decode_explained(c.in);
    ASSERT_EQ(decoded.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes_or_error) << c.in;
    } else {
      EXPECT_EQ(decoded.message(), c.bytes_or_error) << c.in;
    }
  }
}

TEST(Base64Explained, RoundTripsEverySize) {
  std::mt19937 random(11);
  for (size_t size = 0; size < 70; ++size) {
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    auto decoded = base64_decode_explained(base64_encode(bytes));
    ASSERT_TRUE(decoded) << size << ": " << decoded.message();
    EXPECT_EQ(*decoded, bytes) << size;
  }
}

}  // namespace
}  // namespace tolvane
