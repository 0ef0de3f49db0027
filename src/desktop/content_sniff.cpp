/*
 * Guesses a content type from a file's leading bytes. Formats that need more than one fixed
 * signature are tested first, then a table of signatures at fixed offsets, and HTML last; the
 * first match wins. The returned views point at string literals, so they outlive the input, and an
 * empty view means that nothing matched.
 */
#include "desktop/content_sniff.hpp"

namespace tolvane {
namespace {

bool starts_with_at(std::string_view bytes, size_t offset, std::string_view magic) {
  // The size test must come first, since substr throws when the offset lies past the end. "ustar"
  // at offset 257 therefore needs at least 262 bytes.
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

// Only the input is upper-cased, so a pattern containing a lower-case letter could never match.
// Other bytes are compared as they are.
bool iequals_prefix(std::string_view bytes, std::string_view upper_pattern) {
  if (bytes.size() < upper_pattern.size()) return false;
  for (size_t i = 0; i < upper_pattern.size(); ++i) {
    char c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_pattern[i]) return false;
  }
  return true;
}

// A markup page, recognised by its leading tag after optional white space and byte-order mark.
bool is_html(std::string_view bytes) {
  // The byte-order mark is looked for once, ahead of the white space; one that follows white space
  // is not skipped.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes[0] == ' ' || bytes[0] == '\t' || bytes[0] == '\n' ||
                            bytes[0] == '\r' || bytes[0] == '\f')) {
    bytes.remove_prefix(1);
  }
  static constexpr std::string_view kTags[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  // A prefix match with the wrong following character moves on to later tags: "<body>" first
  // matches "<B", is rejected at the "o", and is then accepted by "<BODY".
  for (std::string_view tag : kTags) {
    if (!iequals_prefix(bytes, tag)) continue;
    // The tag must end here, so "<article" is not "<a".
    if (bytes.size() == tag.size()) return false;
    char next = bytes[tag.size()];
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return true;
  }
  return false;
}

// Bytes 4 to 7 must read "ftyp" and bytes 8 to 11 hold the brand, hence the minimum of 12. Brands
// are padded to four characters, so the spaces in "qt  " count. An unlisted brand such as "isom"
// is reported as plain MP4.
std::string_view mp4_family(std::string_view bytes) {
  if (!starts_with_at(bytes, 4, "ftyp") || bytes.size() < 12) return {};
  std::string_view brand = bytes.substr(8, 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "M4A ") return "audio/mp4";
  if (brand == "M4V ") return "video/x-m4v";
  return "video/mp4";
}

}  // namespace

std::string_view sniff_content_type(std::string_view b) {
  struct Magic {
    size_t offset;
    std::string_view bytes;
    std::string_view type;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded zero bytes: "II*\0"sv has four bytes, while a view built from the
  // bare pointer would stop at three. Two literals are split because a hex escape takes in all
  // following hex digits, so "\xFD7" or "\x7FE" would be read as one escape.
  static constexpr Magic kMagic[] = {
      {0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
      {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
      {0, "GIF87a"sv, "image/gif"},
      {0, "GIF89a"sv, "image/gif"},
      {0, "II*\0"sv, "image/tiff"},
      {0, "MM\0*"sv, "image/tiff"},
      {0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
      {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
      {0, "%PDF-"sv, "application/pdf"},
      {0, "PK\3\4"sv, "application/zip"},
      {0, "PK\5\6"sv, "application/zip"},
      {0, "\x1F\x8B"sv, "application/gzip"},
      {0, "BZh"sv, "application/x-bzip2"},
      {0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
      {0,
       "\xFD"
       "7zXZ\0"sv,
       "application/x-xz"},
      {0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
      {0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
      {257, "ustar"sv, "application/x-tar"},
      {0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
      {0, "wOFF"sv, "font/woff"},
      {0, "wOF2"sv, "font/woff2"},
      {0, "\0\1\0\0\0"sv, "font/ttf"},
      {0, "OTTO"sv, "font/otf"},
      {0, "OggS"sv, "audio/ogg"},
      {0, "fLaC"sv, "audio/x-flac"},
      {0, "ID3"sv, "audio/mpeg"},
      {0, "\0asm"sv, "application/wasm"},
      {0,
       "\x7F"
       "ELF"sv,
       "application/x-executable"},
      {0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
      {0, "{\\rtf"sv, "application/rtf"},
      {0, "<?xml "sv, "text/xml"},
  };
  // RIFF is a shared container: bytes 4 to 7 hold a size, and the form at byte 8 tells the formats
  // apart. Any other form matches nothing below and ends as unknown.
  if (starts_with_at(b, 0, "RIFF") && b.size() >= 12) {
    std::string_view form = b.substr(8, 4);
    if (form == "WEBP") return "image/webp";
    if (form == "WAVE") return "audio/x-wav";
    if (form == "AVI ") return "video/x-msvideo";
  }
  // Two letters alone would also match ordinary text, so the four zero bytes of the BMP header's
  // reserved fields at offset 6 are required too.
  if (starts_with_at(b, 0, "BM") && starts_with_at(b, 6, "\0\0\0\0"sv)) return "image/bmp";
  // Matroska and WebM share this signature, so the document type is searched for in the first 64
  // bytes; without "webm" there the answer is Matroska.
  if (starts_with_at(b, 0, "\x1A\x45\xDF\xA3")) {
    return b.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm"
                                                                  : "video/x-matroska";
  }
  // Must come before the table: an MP4 whose first box is 256 bytes long starts with 00 00 01 00,
  // which is also the icon signature.
  if (auto t = mp4_family(b); !t.empty()) return t;
  for (const Magic& m : kMagic) {
    if (starts_with_at(b, m.offset, m.bytes)) return m.type;
  }
  if (is_html(b)) return "text/html";
  return {};
}

}  // namespace tolvane
