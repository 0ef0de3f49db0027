/*
 * Answers requests for the embedded web UI from a sorted table of Brotli-compressed files.
 * request_path_of reduces a URI to its path, and resolve_asset turns that path into a few
 * candidate keys, bisects the table for each, decompresses the first usable entry and picks its
 * content type. Nothing is cached, so each request decompresses its asset again.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "common/encoding.hpp"
#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "desktop/content_sniff.hpp"

namespace tolvane {
namespace {

constexpr std::string_view kEntryPage = "index.html";
constexpr size_t kDecodeStep = 4096;

// The table key of a path: "/" followed by its components joined with "/". Backslashes separate
// components too; empty and "." components disappear.
std::string key_of(std::string_view path) {
  // "a//./b\c" becomes "/a/b/c". A ".." component is kept as plain text and has no parent meaning;
  // it can only match a table key spelled the same way.
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

const EmbeddedAsset* find_entry(const AssetTable& table, std::string_view key) {
  const EmbeddedAsset* end = table.begin + table.count;
  // Finds the first path not less than the key, which is why the table must be in byte order. That
  // entry may be a later neighbour or the end, so equality is still checked.
  const EmbeddedAsset* it = std::lower_bound(
      table.begin, end, key, [](const EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  return it != end && it->path == key ? it : nullptr;
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  size_t avail_in = asset.size;
  const uint8_t* next_in = asset.data;
  std::string out;
  std::array<uint8_t, kDecodeStep> buf;
  // The decoder advances next_in and avail_in itself, while the output buffer is reset each round.
  // A 10000-byte asset arrives as 4096, 4096 and 1808 bytes. The append comes before the result
  // test because the last bytes arrive together with SUCCESS.
  for (;;) {
    size_t avail_out = buf.size();
    uint8_t* next_out = buf.data();
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // An error, or input that ends before the stream does: the entry is unusable.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

// Takes the text after the last dot, so "app.min.js" is looked up as "js". Without a dot the whole
// path is looked up. Matching is case-sensitive, and anything unlisted counts as HTML, which suits
// page routes such as "settings".
std::string_view type_by_extension(std::string_view path) {
  size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"bin", "application/octet-stream"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Entry& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "text/html";
}

// An SVG starts like markup, so its extension decides; otherwise a signature beats the extension.
std::string_view typed_by(std::string_view requested_path, std::string_view sniffed) {
  if (requested_path.ends_with(".svg")) return type_by_extension(requested_path);
  return sniffed.empty() ? type_by_extension(requested_path) : sniffed;
}

}  // namespace

std::string request_path_of(std::string_view uri) {
  // The query and fragment go first, so what they contain cannot reach the asset lookup.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (!uri.starts_with(config::kAppOrigin)) return {};
  return std::string(uri.substr(config::kAppOrigin.size()));
}

AssetResponse resolve_asset(const AssetTable& table, std::string_view path) {
  std::string_view trimmed = path;
  // One trailing slash goes before decoding, so "docs/" tries docs, docs.html, docs/index.html and
  // then the entry page.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode_lenient(trimmed));
  if (decoded.empty()) {
    decoded = kEntryPage;
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string candidates[] = {decoded, decoded + ".html", decoded + "/index.html",
                                    std::string(kEntryPage)};
  for (const std::string& candidate : candidates) {
    const EmbeddedAsset* entry = find_entry(table, key_of(candidate));
    if (entry == nullptr) continue;
    std::optional<std::string> bytes = decompress(*entry);
    // An entry that does not decompress is treated like a missing one, and the next candidate gets
    // its turn.
    if (!bytes) continue;
    // The type follows the requested path, not the candidate that matched. An empty sniffed_type
    // still avoids sniffing and falls to the extension; only null sniffs the decompressed bytes.
    std::string type(entry->sniffed_type != nullptr ? typed_by(decoded, entry->sniffed_type)
                                                    : asset_content_type(decoded, *bytes));
    return AssetResponse{200, std::move(type), std::move(*bytes)};
  }
  return AssetResponse{500, "text/plain", "asset not found: " + std::string(path)};
}

std::string_view asset_content_type(std::string_view requested_path, std::string_view bytes) {
  // Tested here as well as in typed_by so that an SVG request skips the sniff, whose result would
  // be ignored.
  if (requested_path.ends_with(".svg")) return type_by_extension(requested_path);
  return typed_by(requested_path, sniff_content_type(bytes));
}

}  // namespace tolvane
