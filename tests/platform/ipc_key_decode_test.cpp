// The IPC scheme handler decodes its command key with percent_decode_strict where it used GLib's
// g_uri_unescape_string; the two must agree on every key a page can send.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/encoding.hpp"

namespace tolvane {
namespace {

TEST(IpcKeyDecode, AgreesWithGlibsUnescape) {
  const char* keys[] = {
      "",
      "get_app_locale",
      "plugin%3Awindow%7Cset_size",
      "plugin:event|listen",
      "a%2Fb",
      "%e4%B8%ad",
      "+plus+",
      "%",
      "%4",
      "x%",
      "%zz",
      "%G1",
      "%4g",
      "%%41",
      "%00",
      "a%00b",
      "%ff%FE",
      "\xff\xfe",
      "sp ace",
      "%20%2B",
  };
  for (const char* key : keys) {
    gchar* glib = g_uri_unescape_string(key, nullptr);
    const std::optional<std::string> expected =
        glib != nullptr ? std::optional<std::string>(glib) : std::nullopt;
    g_free(glib);
    EXPECT_EQ(percent_decode_strict(key), expected) << key;
  }
}

}  // namespace
}  // namespace tolvane
