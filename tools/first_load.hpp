#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane::tools {

// The text of a build output file by its key ("/assets/x.js"); nullopt when there is none.
using ReadAsset = std::function<std::optional<std::string>(const std::string& key)>;

// The keys of what the entry page fetches before anything loads on demand: the files its tags
// name (scripts, style sheets, module preloads, icon), and from there every static import and
// re-export of a script and every url()/@import of a style sheet. A dynamic import() is not
// followed: its chunk loads on first use.
std::set<std::string> first_load(const std::string& entry, const ReadAsset& read);

// The static `import ... from "x"`, `import "x"` and `export ... from "x"` targets of a script,
// as written.
std::set<std::string> static_imports(std::string_view script);

}  // namespace tolvane::tools
