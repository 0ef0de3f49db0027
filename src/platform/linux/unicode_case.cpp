/*
 * Lowercases text with GLib's one-to-one character mapping and adds two cases that mapping can't
 * settle alone. The text is first decoded into units that remember their byte range, because the
 * form of a small sigma depends on the characters on both sides of it. Bytes that aren't valid
 * UTF-8 become units of their own and are copied unchanged.
 */
#include "platform/unicode_case.hpp"

#include <glib.h>

#include <vector>

namespace tolvane::platform {
namespace {

constexpr gunichar kCapitalSigma = 0x03A3;
constexpr gunichar kFinalSigma = 0x03C2;
constexpr gunichar kCapitalIWithDot = 0x0130;
constexpr gunichar kInvalid = 0xFFFFFFFF;

struct Unit {
  gunichar c;     // kInvalid for a byte that starts no valid sequence
  size_t offset;  // where it starts in the text
  size_t length;
};

bool is_cased(gunichar c) {
  return c != kInvalid && (g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c));
}

// Characters a word may carry between its letters without ending: marks, format characters,
// modifiers and the apostrophes and points of the word-break rules.
bool is_case_ignorable(gunichar c) {
  if (c == kInvalid) return false;
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  switch (c) {
    case '\'':
    case '.':
    case ':':
    case 0x00B7:
    case 0x0387:
    case 0x055F:
    case 0x05F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// The units cover the text without gaps. A bad or cut-off sequence costs one byte and decoding
// resumes at the next, so the bytes 0xC3 'A' give an invalid unit, then 'A'.
std::vector<Unit> decode(std::string_view text) {
  std::vector<Unit> units;
  for (size_t pos = 0; pos < text.size();) {
    const gchar* p = text.data() + pos;
    gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(text.size() - pos));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      units.push_back({kInvalid, pos, 1});
      ++pos;
      continue;
    }
    size_t len = static_cast<size_t>(g_utf8_next_char(p) - p);
    units.push_back({c, pos, len});
    pos += len;
  }
  return units;
}

// In "ΟΔΟΣ" the sigma at `i` is final; in "ΑΣ'Α" the apostrophe is skipped, a letter follows, and
// it isn't.
bool word_final_sigma(const std::vector<Unit>& units, size_t i) {
  size_t before = i;
  while (before > 0 && is_case_ignorable(units[before - 1].c)) --before;
  // A sigma with no letter before it, such as one standing alone, gets the ordinary small form.
  if (before == 0 || !is_cased(units[before - 1].c)) return false;
  size_t after = i + 1;
  while (after < units.size() && is_case_ignorable(units[after].c)) ++after;
  return after == units.size() || !is_cased(units[after].c);
}

void append(std::string& out, gunichar c) {
  // GLib wants room for six bytes and writes no terminator, hence the append by length.
  char buffer[6];
  gint n = g_unichar_to_utf8(c, buffer);
  out.append(buffer, static_cast<size_t>(n));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::vector<Unit> units = decode(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const Unit& u = units[i];
    if (u.c == kInvalid) {
      out.append(text.substr(u.offset, u.length));
    } else if (u.c == kCapitalIWithDot) {
      // Becomes i plus U+0307, two characters where g_unichar_tolower can return only one. Two
      // bytes turn into three, so the result may outgrow the reserved size.
      out.append("i\xCC\x87");
    } else if (u.c == kCapitalSigma && word_final_sigma(units, i)) {
      append(out, kFinalSigma);
    } else {
      append(out, g_unichar_tolower(u.c));
    }
  }
  return out;
}

}  // namespace tolvane::platform
