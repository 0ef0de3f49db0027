/*
 * Passes a link to the opener only when its scheme is on a short list, and answers in JSON: blank
 * text and other schemes give a refusal with a key and a text, while the opener's own failure
 * leaves as an error.
 */
#include "files/external_link.hpp"

#include <array>
#include <string>

#include "common/text.hpp"

namespace tolvane::files {
namespace {

// The whole prefix must match: "http:" without its slashes is no web address.
constexpr std::array<std::string_view, 3> kOpenableSchemes = {"http://", "https://", "mailto:"};

nlohmann::json refusal(std::string_view key, std::string_view text) {
  return {{"ok", false}, {"errorKey", key}, {"error", text}};
}

}  // namespace

Result<nlohmann::json> open_external_url(std::string_view url, const UriOpener& open) {
  std::string_view trimmed = trim_unicode(url);
  if (trimmed.empty()) return refusal("shellExternalEmpty", "链接不能为空");
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool openable = false;
  for (std::string_view scheme : kOpenableSchemes) {
    openable = openable || std::string_view(lower).starts_with(scheme);
  }
  if (!openable) return refusal("shellExternalScheme", "仅支持打开 http/https/mailto 外链");
  if (auto opened = open(trimmed); !opened) return opened.error();
  return nlohmann::json{{"ok", true}};
}

}  // namespace tolvane::files
