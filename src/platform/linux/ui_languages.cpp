#include "platform/ui_languages.hpp"

#include <cstdlib>
#include <string_view>

#include "common/text.hpp"

namespace tolvane::platform {

// GNU gettext's $LANGUAGE is the user's ordered list ("zh_TW:zh_CN:en"); its entries are
// locale names, so "zh_CN.UTF-8@euro" becomes the language name "zh-CN".
std::optional<std::string> preferred_ui_language() {
  const char* value = std::getenv("LANGUAGE");
  if (value == nullptr) return std::nullopt;
  std::string_view list(value);
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    entry = entry.substr(0, entry.find_first_of(".@"));
    if (entry.empty() || !is_valid_utf8(entry)) continue;
    std::string name(entry);
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    return name;
  }
  return std::nullopt;
}

}  // namespace tolvane::platform
