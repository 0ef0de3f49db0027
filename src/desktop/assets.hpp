#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// One file of the web UI's build output, Brotli-compressed. `path` is the key: the file's path
// relative to the build root with a leading "/".
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  size_t size;
  // What sniff_content_type says of the decoded bytes, worked out by the generator ("" when no
  // signature matches), so a request does not sniff; null: sniff when served.
  const char* sniffed_type = nullptr;
};

// A read-only array of assets sorted by `path` (byte order), so lookups can bisect.
struct AssetTable {
  const EmbeddedAsset* begin;
  size_t count;
};

// The table compiled into the executable; defined by the file that tools/embed_assets generates.
const AssetTable& embedded_asset_table();

// What the application protocol answers for one request.
struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The part of a request URI after the application origin, without query and fragment; empty when
// the URI does not start with the application origin.
std::string request_path_of(std::string_view uri);

// Maps a request path to an asset: the asset itself, its ".html" or "/index.html" variant, or the
// entry page; a 500 answer when not even the entry page can be served.
AssetResponse resolve_asset(const AssetTable& table, std::string_view path);

// The content type of an asset, from the requested path and the decompressed bytes.
std::string_view asset_content_type(std::string_view requested_path, std::string_view bytes);

}  // namespace tolvane
