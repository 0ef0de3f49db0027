/*
 * Decides which npm registry address the program uses, and masks credentials in addresses that are
 * to be shown. The sources are tried in order: the test override, npm's own environment setting,
 * the user's npmrc file, then the built-in default. A source that is absent, unreadable or
 * unusable yields nullopt and control falls to the next one, so a bad setting never surfaces as an
 * error. The user's values from both npm sources pass through the same filter, which also strips
 * trailing slashes.
 */
#include "net/npm_registry.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.hpp"
#include "net/service_urls.hpp"
#include "platform/app_paths.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Must stay the same name as the NpmRegistry entry in service_urls.cpp: this file just tests
// whether it is set, and service_url() reads the value through its own table.
constexpr std::string_view kRegistryOverride = "TOLVANE_NPM_REGISTRY_URL";
// An npmrc larger than this is not a settings file we should be reading whole.
constexpr std::streamsize kNpmrcMaxBytes = 1 << 20;

// "\r" is cut at the end because std::getline splits at "\n" and leaves the "\r" of a CRLF file on
// the line.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view unquote(std::string_view value) {
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::string> usable_registry(std::string_view value) {
  std::string url(trim_unicode(value));
  // The lowered copy serves the scheme test alone; the result keeps the user's spelling, since
  // paths may be case-sensitive.
  const std::string lower = ascii_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return std::nullopt;
  if (url.find("${") != std::string::npos) return std::nullopt;
  if (url.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::optional<std::string> read_small_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<size_t>(kNpmrcMaxBytes) + 1, '\0');
  // One byte more than the limit is requested, so a file of exactly 1048576 bytes is accepted
  // while a longer one shows itself by the extra byte. A shorter file sets the stream's fail bit,
  // which is why gcount() is consulted instead.
  in.read(text.data(), kNpmrcMaxBytes + 1);
  if (in.gcount() > kNpmrcMaxBytes) return std::nullopt;
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::optional<fs::path> user_npmrc(const platform::AppPaths& paths) {
  if (auto it = paths.npm_config.find("userconfig"); it != paths.npm_config.end()) {
    // A blank userconfig counts as unset and falls through to the home folder's .npmrc.
    const std::string_view value = trim_unicode(it->second);
    if (!value.empty()) {
      // npm reads "~/" as the home folder.
      if (value.starts_with("~/") && paths.home) return *paths.home / value.substr(2);
      return fs::path(value);
    }
  }
  if (paths.home) return *paths.home / ".npmrc";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> npmrc_registry(std::string_view npmrc_text) {
  std::optional<std::string> found;
  std::istringstream lines{std::string(npmrc_text)};
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim_ascii(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The whole key is compared, so "@scope:registry" does not match.
    if (trim_ascii(line.substr(0, eq)) != "registry") continue;
    // An unusable later value leaves an earlier usable one in place. The split is at the first
    // "=", so further ones stay in the value.
    if (auto url = usable_registry(unquote(trim_ascii(line.substr(eq + 1))))) found = *url;
  }
  return found;
}

std::string npm_registry_url() {
  const auto paths = platform::app_paths();
  if (paths->override_of(kRegistryOverride)) return service_url(Service::NpmRegistry);
  if (auto it = paths->npm_config.find("registry"); it != paths->npm_config.end()) {
    if (auto url = usable_registry(it->second)) return *url;
  }
  if (auto file = user_npmrc(*paths)) {
    if (auto text = read_small_file(*file)) {
      if (auto url = npmrc_registry(*text)) return *url;
    }
  }
  return service_url(Service::NpmRegistry);
}

std::string redact_url_credentials(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t host_start = scheme + 3;
  // The authority ends here so that an "@" in the path, as in "/@scope/pkg", is not taken for the
  // end of credentials.
  const size_t host_end = url.find_first_of("/?#", host_start);
  const std::string_view authority =
      url.substr(host_start, host_end == std::string_view::npos ? std::string_view::npos
                                                                : host_end - host_start);
  // The last "@" is the separator: "u:p@ss@host" becomes "***@host", with no piece of the password
  // left over.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host_start)) + "***@" +
         std::string(url.substr(host_start + at + 1));
}

}  // namespace tolvane
