/*
 * Checks how a request address becomes a response. request_path_of cuts the address down to a
 * path, resolve_asset looks that path up in a sorted table of brotli-compressed entries and falls
 * back to the entry page, and asset_content_type picks a type from the content or the extension.
 * TestTable compresses and owns the test content behind such a table. Truncated streams play the
 * corrupt entries, which the lookup passes over.
 */
#include "desktop/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::string_literals;

constexpr std::string_view kIndex =
    "<!doctype html>\n<html><body><div id=\"app\"></div></body></html>\n";
constexpr std::string_view kScript = "import{a as b}from\"./vendor-1a2b.js\";console.log(b);\n";
constexpr std::string_view kFavicon =
    "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
// The s suffix keeps the zero bytes: built from a plain literal, the string would end at the first
// \0 and lose the IHDR part.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;

std::vector<unsigned char> brotli(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // In and out: it enters as the buffer's capacity and leaves as the number of bytes written, to
  // which the buffer is then cut.
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A stream cut short: the decoder asks for more input that never comes.
std::vector<unsigned char> truncated_brotli(std::string_view text) {
  auto full = brotli(text);
  full.resize(full.size() / 2);
  return full;
}

// Owns the keys and bytes behind an AssetTable, sorted as the generator sorts them.
class TestTable {
 public:
  TestTable& add(std::string key, std::string_view content) {
    return add_raw(std::move(key), brotli(content));
  }
  TestTable& add_raw(std::string key, std::vector<unsigned char> bytes) {
    owned_.push_back({std::move(key), std::move(bytes)});
    return *this;
  }
  // Sorts first and then rebuilds the entries, since they point into owned_ and sorting moves keys
  // and bytes about. The result holds until the next add or table call. No stored type is given,
  // so the type is worked out from content and path, unlike in AssetsStoredTypeTest.
  const AssetTable& table() {
    std::sort(owned_.begin(), owned_.end(),
              [](const Owned& a, const Owned& b) { return a.key < b.key; });
    entries_.clear();
    for (const Owned& o : owned_) entries_.push_back({o.key, o.bytes.data(), o.bytes.size()});
    table_ = {entries_.data(), entries_.size()};
    return table_;
  }

 private:
  struct Owned {
    std::string key;
    std::vector<unsigned char> bytes;
  };
  std::vector<Owned> owned_;
  std::vector<EmbeddedAsset> entries_;
  AssetTable table_{};
};

class AssetsTest : public ::testing::Test {
 protected:
  AssetsTest() {
    // Keys are stored decoded, as UTF-8: é as itself and U+FFFD as EF BF BD. /partial and
    // /partial.html form a pair, to show what happens to a corrupt entry that has a readable
    // variant.
    assets_.add("/index.html", kIndex)
        .add("/favicon.svg", kFavicon)
        .add("/assets/index-5f3c9a.js", kScript)
        .add("/assets/style-77aa01.css", "body{margin:0}")
        .add("/assets/tolvane-128.png", kPng)
        .add("/assets/café.css", "p{}")
        .add("/assets/bad\xEF\xBF\xBD.txt", "replaced")
        .add("/docs.html", "<html>docs</html>")
        .add("/guide/index.html", "<html>guide</html>")
        .add("/mascot", kPng)
        .add_raw("/broken.js", truncated_brotli("console.log(1)"))
        .add_raw("/partial", truncated_brotli("partial"))
        .add("/partial.html", "<html>partial page</html>");
  }
  AssetResponse get(std::string_view path) { return resolve_asset(assets_.table(), path); }

  TestTable assets_;
};

TEST_F(AssetsTest, RootAndEmptyPathServeTheEntryPage) {
  for (std::string_view path : {"/", ""}) {
    SCOPED_TRACE(path);
    AssetResponse r = get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(r.body, kIndex);
  }
}

TEST_F(AssetsTest, UnknownRoutesFallBackToTheEntryPage) {
  // Paths match by case, so /Favicon.svg is unknown. A missing script also gets the page with
  // status 200, not an error.
  for (std::string_view path : {"/about", "/about/", "/chat/session/42", "/Favicon.svg",
                                "/assets/missing.js", "/../index.html"}) {
    SCOPED_TRACE(path);
    AssetResponse r = get(path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kIndex);
  }
}

TEST_F(AssetsTest, ChunkRequestedWithQueryIsJavaScript) {
  std::string path = request_path_of("tolvane://localhost/assets/index-5f3c9a.js?v=3#top");
  EXPECT_EQ(path, "/assets/index-5f3c9a.js");
  AssetResponse r = get(path);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/javascript");
  EXPECT_EQ(r.body, kScript);
}

TEST_F(AssetsTest, SvgIsTypedByItsExtensionAlthoughItStartsLikeMarkup) {
  AssetResponse r = get("/favicon.svg");
  EXPECT_EQ(r.content_type, "image/svg+xml");
  EXPECT_EQ(r.body, kFavicon);
}

TEST_F(AssetsTest, PathVariantsFindTheSameAsset) {
  struct Case {
    std::string_view path;
    std::string_view body;
  };
  // %FF is a byte that cannot occur in UTF-8, so it decodes to U+FFFD and matches the key that
  // holds EF BF BD. Empty and "." components are dropped, which turns /assets//./style-77aa01.css
  // into the plain path.
  const Case cases[] = {
      {"/assets/caf%C3%A9.css", "p{}"},                 // percent-encoded UTF-8
      {"/assets/bad%FF.txt", "replaced"},               // invalid UTF-8 becomes U+FFFD
      {"/assets/style-77aa01.css/", "body{margin:0}"},  // trailing slash
      {"/assets\\style-77aa01.css", "body{margin:0}"},  // backslash separates components
      {"/assets//./style-77aa01.css", "body{margin:0}"},
      {"/docs", "<html>docs</html>"},    // ".html" variant
      {"/guide", "<html>guide</html>"},  // "/index.html" variant
      {"/guide/", "<html>guide</html>"},
      {"/index.html", kIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = get(c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(AssetsTest, CorruptEntryCountsAsMissing) {
  // /broken.js has no variant and ends at the entry page. /partial goes on to its .html variant,
  // so a decoding failure skips the entry instead of ending the lookup.
  EXPECT_EQ(get("/broken.js").body, kIndex);
  EXPECT_EQ(get("/partial").body, "<html>partial page</html>");
}

TEST_F(AssetsTest, PicturesAreSniffedFromTheirBytes) {
  EXPECT_EQ(get("/assets/tolvane-128.png").content_type, "image/png");
  EXPECT_EQ(get("/mascot").content_type, "image/png");
}

TEST(AssetsMissingEntryTest, NoUsableEntryPageGives500) {
  TestTable assets;
  assets.add_raw("/index.html", truncated_brotli(kIndex)).add("/app.js", kScript);
  // The fallback page itself is corrupt, so a path that needs it ends in 500, and the body repeats
  // the path as asked for. Other assets are unaffected: /app.js below still gives 200.
  for (std::string_view path : {"/", "/nope", ""}) {
    SCOPED_TRACE(path);
    AssetResponse r = resolve_asset(assets.table(), path);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: " + std::string(path));
  }
  EXPECT_EQ(resolve_asset(assets.table(), "/app.js").status, 200);

  TestTable empty;
  EXPECT_EQ(resolve_asset(empty.table(), "/").status, 500);
}

TEST(AssetsRequestPathTest, CutsQueryAndFragmentAndStripsTheOrigin) {
  struct Case {
    std::string_view uri;
    std::string_view path;
  };
  // Cutting comes before stripping: the fifth address is cut at its ? down to the bare origin,
  // which then leaves nothing. The origin must stand at the very start; a foreign one gives the
  // empty path, which resolve_asset answers with the entry page.
  const Case cases[] = {
      {"tolvane://localhost", ""},
      {"tolvane://localhost/", "/"},
      {"tolvane://localhost/about?tab=1", "/about"},
      {"tolvane://localhost/a/b.js#x?y", "/a/b.js"},
      {"tolvane://localhost?tolvane://localhost/x", ""},
      {"http://127.0.0.1:1420/index.html", ""},
      {"https://evil.example/tolvane://localhost/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(request_path_of(c.uri), c.path) << c.uri;
}

TEST(AssetsContentTypeTest, ExtensionDecidesWhenNoSignatureMatches) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // The extension is what follows the last dot, so a.tar.txt is plain text, and case matters: a.JS
  // is unknown. Unknown ones get text/html, which suits routes such as about.
  const Case cases[] = {
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"assets/a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.bin", "application/octet-stream"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.tar.txt", "text/plain"},
      {"a.JS", "text/html"},
      {"a.wasm", "text/html"},
      {"js", "text/javascript"},  // no dot: the whole path is the extension
      {"about", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(asset_content_type(c.path, "plain words, no signature"), c.type) << c.path;
  }
}

TEST(AssetsContentTypeTest, SignaturesWinOverTheExtension) {
  struct Case {
    std::string bytes;
    std::string_view type;
  };
  // The path x.txt alone would give text/plain, so the types here come from the bytes. A byte
  // order mark and blanks are skipped before a tag, and tags match in either case. The mp4 literal
  // is split because \x20f would be read as one hex escape.
  const Case cases[] = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\1\0\1\0"s, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
      {"%PDF-1.7\n", "application/pdf"},
      {"PK\3\4\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/gzip"},
      {"wOFF\0\1\0\0"s, "font/woff"},
      {"wOF2\0\1\0\0"s, "font/woff2"},
      {"\0\1\0\0\0\x0F\0\x80"s, "font/ttf"},
      {"OTTO\0\x0B\0\x80"s, "font/otf"},
      {"\0\0\0\x20"
       "ftypisom\0\0\2\0"s,
       "video/mp4"},
      {"<!doctype html><html></html>", "text/html"},
      {"\xEF\xBB\xBF  \n<HTML lang=\"en\">", "text/html"},
      {"<head>", "text/html"},
      {"<body>", "text/html"},
      {"\t<script type=\"module\">", "text/html"},
      {"<!-- built -->\n<p>", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_content_type("x.txt", c.bytes), c.type) << c.type;
}

TEST(AssetsContentTypeTest, ScriptsStylesAndLookalikeTagsAreNotSniffed) {
  EXPECT_EQ(asset_content_type("a.js", kScript), "text/javascript");
  EXPECT_EQ(asset_content_type("a.css", ":root{--x:1}"), "text/css");
  // An article tag is not among the openings taken for a page, and a lone <b has nothing to end
  // its tag name, so both stay with the extension.
  EXPECT_EQ(asset_content_type("a.txt", "<article>"), "text/plain");
  EXPECT_EQ(asset_content_type("a.txt", "<b"), "text/plain");
  EXPECT_EQ(asset_content_type("a.txt", ""), "text/plain");
}

// The generator stores each file's sniffed type; a request then takes it as stored, with the same
// precedence as sniffing: ".svg" by extension, a signature over the extension, "" to the extension.
TEST(AssetsStoredTypeTest, StoredSniffResultIsUsedInsteadOfTheBytes) {
  const auto png = brotli(kPng);
  const auto script = brotli(kScript);
  // Stored types and bytes disagree here: a script marked image/gif must come out as image/gif,
  // and PNG bytes marked "" as text/css. Entries are written in key order and point into png and
  // script, which have to outlive the table.
  const EmbeddedAsset entries[] = {
      {"/a.js", script.data(), script.size(), "image/gif"},
      {"/b.svg", png.data(), png.size(), "image/png"},
      {"/c.css", png.data(), png.size(), ""},
      {"/index.html", script.data(), script.size(), ""},
  };
  const AssetTable table{entries, std::size(entries)};
  struct Case {
    std::string_view path, type;
  };
  // The fallback entry stores "", so the type follows the requested path: /missing.js gets the
  // entry page's bytes as text/javascript, and /route, with no known extension, gets text/html.
  for (const Case& c :
       {Case{"/a.js", "image/gif"}, Case{"/b.svg", "image/svg+xml"}, Case{"/c.css", "text/css"},
        Case{"/missing.js", "text/javascript"}, Case{"/route", "text/html"}}) {
    EXPECT_EQ(resolve_asset(table, c.path).content_type, c.type) << c.path;
  }
}

}  // namespace
}  // namespace tolvane
