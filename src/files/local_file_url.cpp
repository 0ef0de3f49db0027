/*
 * Converts between absolute paths and file URLs in both directions, and checks that a URL leads to
 * an existing file. Each way of failing has its own fixed text, which callers show as it is.
 */
#include "files/local_file_url.hpp"

#include <string>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "net/url.hpp"

namespace tolvane::files {

namespace fs = std::filesystem;

namespace {

// The URL Standard's path percent-encode set, plus "%" and "\" (a separator in a file URL)
// inside a component.
bool escaped_in_path(unsigned char c) {
  static constexpr std::string_view kEscaped = " \"#<>?`{}%\\";
  // Works on bytes, so a UTF-8 character turns into several escapes. With "%" escaped too, a file
  // named "a%20b" becomes "a%2520b" and does not come back as "a b".
  return c < 0x20 || c >= 0x7F || kEscaped.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> file_url_from_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::string url = "file://";
  // The root is left out because each part brings its own slash: /a/b c gives "/a" and then
  // "/b%20c".
  for (const auto& part : path.relative_path()) {
    url += '/';
    for (unsigned char c : part.native()) {
      if (escaped_in_path(c)) {
        append_percent_escape(url, c);
      } else {
        url += static_cast<char>(c);
      }
    }
  }
  if (url == "file://") url += '/';
  return url;
}

Result<fs::path> local_path_from_file_url(std::string_view text) {
  auto url = parse_url(trim_unicode(text));
  if (!url) {
    // The parser may turn down a foreign scheme itself; that gets the same text as a scheme it
    // accepts but which is not "file".
    return make_error(
        std::string(url.message() == kUnsupportedUrlScheme ? kNotFileUrlError : kInvalidUrlError));
  }
  if (url->scheme != "file") return make_error(std::string(kNotFileUrlError));
  // No shares: only an empty host, which "localhost" also became, is this machine.
  if (!url->host.empty()) return make_error(std::string(kNoLocalPathError));
  std::string path = percent_decode_lenient(url->path);
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) {
    return make_error(std::string(kNoLocalPathError));
  }
  // Normalized after decoding, because an escaped slash can hide a dot segment: "/a/..%2Fb"
  // decodes to "/a/../b" and becomes "/b".
  return fs::path(path).lexically_normal();
}

Result<fs::path> local_file_from_url(std::string_view text) {
  auto path = local_path_from_file_url(text);
  if (!path) return path;
  std::error_code ec;
  // Follows links, so a link whose target is gone counts as missing.
  auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    return make_error(std::string(kNotAFileError));
  }
  return path;
}

}  // namespace tolvane::files
