#include "files/local_file_url.hpp"

#include <string>

#include "common/encoding.hpp"
#include "common/text.hpp"

namespace tolvane::files {
namespace {

namespace fs = std::filesystem;

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The URL Standard's path percent-encode set, plus "%" and "\" (a separator in a file URL)
// inside a component.
bool escaped_in_path(unsigned char c) {
  static constexpr std::string_view kEscaped = " \"#<>?`{}%\\";
  return c < 0x20 || c >= 0x7F || kEscaped.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> file_url_from_path(const fs::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::string url = "file://";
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
  std::string url;
  for (char c : trim_unicode(text)) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c == '\\' ? '/' : c);
  }
  size_t colon = url.find(':');
  if (url.empty() || !is_ascii_alpha(url[0]) || colon == std::string::npos) {
    return make_error(std::string(kInvalidUrlError));
  }
  for (size_t i = 1; i < colon; ++i) {
    if (!is_scheme_char(url[i])) return make_error(std::string(kInvalidUrlError));
  }
  if (ascii_lower(std::string_view(url).substr(0, colon)) != "file") {
    return make_error(std::string(kNotFileUrlError));
  }
  std::string_view rest = std::string_view(url).substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    host = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  std::string decoded_host = ascii_lower(percent_decode_lenient(host));
  if (!decoded_host.empty() && decoded_host != "localhost") {
    return make_error(std::string(kNoLocalPathError));
  }
  std::string path = percent_decode_lenient(rest);
  if (path.find('\0') != std::string::npos || !is_valid_utf8(path)) {
    return make_error(std::string(kNoLocalPathError));
  }
  if (!path.starts_with('/')) path = std::string("/") + path;
  return fs::path(path).lexically_normal();
}

Result<fs::path> local_file_from_url(std::string_view text) {
  auto path = local_path_from_file_url(text);
  if (!path) return path;
  std::error_code ec;
  auto status = fs::status(*path, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) {
    return make_error(std::string(kNotAFileError));
  }
  return path;
}

}  // namespace tolvane::files
