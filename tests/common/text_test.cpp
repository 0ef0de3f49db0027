#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidPartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"plain ascii", "plain ascii"}, Case{"中文 ok", "中文 ok"},
           Case{"a\xFF"
                "b",
                "a" + r + "b"},
           Case{"\xE4\xB8", r},                      // truncated three-byte sequence
           Case{"\xE4\xB8x", r + "x"},               // cut short by an ASCII byte
           Case{"\xC0\xAF", r + r},                  // overlong form: two invalid bytes
           Case{"\xED\xA0\x80", r + r + r},          // surrogate
           Case{"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
  }
}

TEST(TrimUnicode, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode("\u3000\t key \n\u00A0"), "key");
  EXPECT_EQ(trim_unicode("\u200Bkey"), "\u200Bkey");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode(""), "");
}

}  // namespace
}  // namespace tolvane
