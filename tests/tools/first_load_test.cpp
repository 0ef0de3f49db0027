/*
 * Checks the scan for static imports on single script snippets, then the whole walk from a page
 * over an in-memory set of build files. Both compare sets, so neither the order of discovery nor
 * repeated references matter.
 */
#include "first_load.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tolvane::tools {
namespace {

TEST(FirstLoadTest, StaticImportsAreFollowedAndDynamicOnesAreNot) {
  struct Case {
    std::string_view script;
    std::set<std::string> targets;
  };
  // The last three cases must yield nothing: a parenthesis or dot follows the keyword, the file
  // names sit in a plain array with no keyword at all, or the word is quoted, a property or the
  // tail of reimport.
  const Case cases[] = {
      {R"(import{a as e,b as t}from"./index-1.js";e())", {"./index-1.js"}},
      {R"(import "./side.js"; import x from './x.js')", {"./side.js", "./x.js"}},
      {R"(export{a as b}from"./re.js";export*from"./all.js";export{c};)", {"./re.js", "./all.js"}},
      {R"(const P=()=>import("./Lazy-2.js");import.meta.url)", {}},
      {R"(const m=__vite__mapDeps([0,1]),d=["assets/Lazy-2.js","assets/Lazy-2.css"])", {}},
      {R"(t("import"),{"import":"from \"./no.js\""},a.import(x);reimport"./no.js")", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(static_imports(c.script), c.targets) << c.script;
}

TEST(FirstLoadTest, WalksThePageTagsImportsAndStyleSheets) {
  // The manifest, Preview-3.js and markdown-6.js exist here on purpose: their absence from the
  // result then shows they were not followed, rather than not found.
  const std::map<std::string, std::string> files = {
      {"/index.html",
       R"(<link rel="icon" href="/favicon.svg"><script type="module" src="/assets/index-1.js"></script>
          <link rel="modulepreload" href="/assets/vendor-2.js"><link rel="stylesheet" href="/assets/index-1.css">
          <link rel="manifest" href="/site.webmanifest">)"},
      {"/favicon.svg", "<svg/>"},
      {"/site.webmanifest", "{}"},
      {"/assets/index-1.js", R"(import{v}from"./vendor-2.js";import("./Preview-3.js"))"},
      {"/assets/vendor-2.js", R"(import"../assets/./shared-4.js")"},
      {"/assets/shared-4.js", "export const s=1"},
      {"/assets/index-1.css", "@font-face{src:url(/assets/font-5.woff2)}a{background:url(data:x)}"},
      {"/assets/font-5.woff2", "wOF2"},
      {"/assets/Preview-3.js", R"(import"./markdown-6.js")"},
      {"/assets/markdown-6.js", ""},
  };
  // Returning nullopt for an unknown key is how the walk learns that a file does not exist.
  auto reached = first_load("/index.html", [&](const std::string& key) {
    auto it = files.find(key);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  // vendor-2.js is named by both a preload tag and an import but appears once, and its
  // "../assets/./shared-4.js" comes out as /assets/shared-4.js.
  EXPECT_EQ(reached, (std::set<std::string>{"/index.html", "/favicon.svg", "/assets/index-1.js",
                                            "/assets/vendor-2.js", "/assets/shared-4.js",
                                            "/assets/index-1.css", "/assets/font-5.woff2"}));
}

}  // namespace
}  // namespace tolvane::tools
