/*
 * Maps a request target to a file under the web root and builds the whole response in memory. The
 * Host header is checked first, then the method, and only then is the file looked up and read. A
 * target is cleaned as text and checked again after links are resolved; one that fails either
 * check gets the entry page with status 404. No state is kept between calls.
 */
#include "desktop/static_files.hpp"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "common/encoding.hpp"
#include "desktop/assets.hpp"

namespace tolvane {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using Request = StaticRequest;
using Response = StaticResponse;

// 256 * 2^20 = 268,435,456 bytes; a larger file is answered with 500.
constexpr std::uintmax_t kFileLimit = std::uintmax_t{256} << 20;

// The file a target names under `root`, its folders resolved lexically; nothing for a target
// that is unusable or climbs above the root.
std::optional<fs::path> map_target(const fs::path& root, std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  if (!target.starts_with('/')) return std::nullopt;
  // The query is cut off before decoding, so an encoded "%3F" stays part of the name; splitting
  // comes after it, so "%2e%2e" counts as "..".
  auto decoded = percent_decode_strict(target);
  if (!decoded) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../b" ends as "b", while "/../b" has nothing to pop and is refused.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    if (part.find('\\') != std::string_view::npos) return std::nullopt;
    parts.push_back(part);
  }
  fs::path path = root;
  for (auto part : parts) path /= part;
  return path;
}

// After links are followed, the file must still lie under the (canonical) root.
bool inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  // Compared by whole path components: root "/w/dist" accepts "/w/dist/a.js" but not
  // "/w/dist2/a.js", which a plain text prefix would let in.
  auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return r == root.end();
}

struct StaticFile {
  fs::path path;
  http::status status;
};

StaticFile pick_file(const fs::path& root, std::string_view target) {
  if (auto path = map_target(root, target)) {
    std::error_code ec;
    // A folder stands for its index.html, so "/" gives the entry page with 200.
    if (fs::is_directory(*path, ec)) *path /= "index.html";
    if (inside(root, *path) && fs::is_regular_file(*path, ec)) return {*path, http::status::ok};
  }
  return {root / "index.html", http::status::not_found};
}

std::optional<std::string> read_file(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > kFileLimit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(size, '\0');
  // A file that shrank since its size was taken, or could not be opened, fails here; an empty file
  // reads zero bytes and succeeds.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return bytes;
}

}  // namespace

Response static_answer(const Request& request, const fs::path& root, std::string_view host) {
  Response response;
  response.version(request.version());
  // Copied before the early returns, as serve_connection reads it to decide whether the connection
  // goes on.
  response.keep_alive(request.keep_alive());
  // Any other name is a page that had its name rebound to 127.0.0.1.
  if (request[http::field::host] != host) {
    response.result(http::status::misdirected_request);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "unknown host";
    response.prepare_payload();
    return response;
  }
  const bool head = request.method() == http::verb::head;
  if (!head && request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET, HEAD");
    response.prepare_payload();
    return response;
  }
  StaticFile file = pick_file(root, request.target());
  auto bytes = read_file(file.path);
  if (!bytes) {
    response.result(http::status::internal_server_error);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = "cannot read " + file.path.lexically_relative(root).generic_string();
    response.prepare_payload();
    return response;
  }
  // The type follows the file that is sent: a missing "/x.js" gets the entry page as HTML.
  std::string name = "/" + file.path.lexically_relative(root).generic_string();
  response.result(file.status);
  response.set(http::field::content_type, asset_content_type(name, *bytes));
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  if (head) {
    // HEAD sends no body, yet its length must be what GET would give; prepare_payload would take
    // it from the empty body.
    response.content_length(bytes->size());
  } else {
    response.body() = std::move(*bytes);
    response.prepare_payload();
  }
  return response;
}

}  // namespace tolvane
