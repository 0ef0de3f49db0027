/*
 * Finds what a built page loads up front by scanning text with string searches and regular
 * expressions rather than parsing it. The walk takes a key from a work list, reads its text,
 * extracts references according to the file extension, and turns each into a root-based key that
 * goes back on the list. An empty key marks a reference outside the build and is dropped when it
 * is taken off the list.
 */
#include "first_load.hpp"

#include <regex>
#include <vector>

namespace tolvane::tools {
namespace {

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Returns s.size() when only blanks remain, so callers must check the index before reading there.
size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

// The quoted string at `i`, or nullopt when `i` holds no quote.
std::optional<std::string> quoted_at(std::string_view s, size_t i) {
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
  // The string ends at the next quote of the same kind, so the other kind may appear inside it.
  size_t end = s.find(s[i], i + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(s.substr(i + 1, end - i - 1));
}

// After `import`/`export` at `at` (keyword length `len`): the module it names statically.
std::optional<std::string> statement_target(std::string_view s, size_t at, size_t len,
                                            bool is_import) {
  size_t i = skip_space(s, at + len);
  if (i >= s.size()) return std::nullopt;
  if (is_import) {
    if (auto direct = quoted_at(s, i)) return direct;     // import "x"
    if (s[i] == '(' || s[i] == '.') return std::nullopt;  // import("x"), import.meta
  }
  // A bound list then `from`: no quote, parenthesis or statement end may come before it.
  for (size_t j = i; j + 4 <= s.size(); ++j) {
    char c = s[j];
    // The equals sign ends declarations: in `export const s=1` the scan stops there instead of
    // running on into a later statement's from.
    if (c == ';' || c == '(' || c == ')' || c == '"' || c == '\'' || c == '`' || c == '=') break;
    // Needs a non-identifier character on both sides, so minified `}from"` matches while a name
    // such as fromList does not.
    if (s.compare(j, 4, "from") == 0 && (j == 0 || !ident_char(s[j - 1])) &&
        (j + 4 == s.size() || !ident_char(s[j + 4]))) {
      return quoted_at(s, skip_space(s, j + 4));
    }
  }
  return std::nullopt;
}

// Turns a reference as written in from_key into a normalised key, or an empty string for absolute
// URLs, data URIs and bare fragments. From /assets/index-1.js, "./vendor-2.js" becomes
// /assets/./vendor-2.js and then /assets/vendor-2.js.
std::string resolve(const std::string& from_key, const std::string& ref) {
  if (ref.empty() || ref.find("://") != std::string::npos || ref.starts_with("data:") ||
      ref.starts_with("#")) {
    return {};
  }
  // Without a query or fragment, find_first_of gives npos and substr keeps the whole reference.
  std::string path = ref.substr(0, ref.find_first_of("?#"));
  if (!path.starts_with("/")) path = from_key.substr(0, from_key.rfind('/') + 1) + path;
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing to remove, so extra parent steps are ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key;
  for (const auto& p : parts) key += "/" + p;
  return key;
}

std::vector<std::string> refs_of(const std::string& key, const std::string& text) {
  std::vector<std::string> refs;
  if (key.ends_with(".html")) {
    static const std::regex tag(R"re(<(script|link)\b([^>]*)>)re", std::regex::icase);
    static const std::regex src(R"re(\b(?:src|href)\s*=\s*["']([^"']+)["'])re", std::regex::icase);
    static const std::regex rel(R"re(\brel\s*=\s*["']([^"']+)["'])re", std::regex::icase);
    for (std::sregex_iterator m(text.begin(), text.end(), tag), e; m != e; ++m) {
      std::string attrs = (*m)[2].str();
      std::smatch s, r;
      // An inline script has no src and so names no file.
      if (!std::regex_search(attrs, s, src)) continue;
      // A link loads now only as a style sheet, a module preload, a preload or the icon.
      if (std::regex_search(attrs, r, rel) &&
          !std::regex_match(r[1].str(), std::regex("stylesheet|modulepreload|preload|icon"))) {
        continue;
      }
      refs.push_back(s[1].str());
    }
  } else if (key.ends_with(".js") || key.ends_with(".mjs")) {
    for (const auto& target : static_imports(text)) refs.push_back(target);
  } else if (key.ends_with(".css")) {
    // Matches url( with or without a quote, and @import with a quoted name; the capture ends at a
    // quote, closing parenthesis or blank.
    static const std::regex url(R"re((?:url\(\s*["']?|@import\s+["'])([^"')\s]+))re");
    for (std::sregex_iterator m(text.begin(), text.end(), url), e; m != e; ++m) {
      refs.push_back((*m)[1].str());
    }
  }
  return refs;
}

}  // namespace

std::set<std::string> static_imports(std::string_view s) {
  std::set<std::string> out;
  for (std::string_view word : {std::string_view("import"), std::string_view("export")}) {
    for (size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
      // Part of a longer name, a property, or a word inside a string.
      if (at > 0 &&
          (ident_char(s[at - 1]) || s[at - 1] == '.' || s[at - 1] == '"' || s[at - 1] == '\'')) {
        continue;
      }
      // Skips longer words that merely begin with the keyword, such as important.
      if (at + word.size() < s.size() && ident_char(s[at + word.size()])) continue;
      if (auto t = statement_target(s, at, word.size(), word == "import")) out.insert(*t);
    }
  }
  return out;
}

std::set<std::string> first_load(const std::string& entry, const ReadAsset& read) {
  std::set<std::string> reached;
  // Used as a stack; the visiting order does not affect the resulting set.
  std::vector<std::string> todo{entry};
  while (!todo.empty()) {
    std::string key = todo.back();
    todo.pop_back();
    // The key is recorded before its references are followed, so two scripts importing each other
    // end the walk instead of looping.
    if (key.empty() || !reached.insert(key).second) continue;
    auto text = read(key);
    if (!text) {
      // Takes back the early insert, so the result holds only keys that read could supply.
      reached.erase(key);
      continue;
    }
    for (const auto& ref : refs_of(key, *text)) todo.push_back(resolve(key, ref));
  }
  return reached;
}

}  // namespace tolvane::tools
