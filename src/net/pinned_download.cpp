/*
 * Fetches a file over HTTP and keeps it only if its SHA-512 integrity text equals the one the
 * caller pinned. The order matters: the crypto library is checked first, then the file is created,
 * filled, flushed and hashed. Each failure after creation deletes the file before returning, so a
 * returned path means the comparison succeeded. Addresses are masked before they go into error
 * texts.
 */
#include "net/pinned_download.hpp"

#include <fmt/format.h>

#include <memory>
#include <system_error>

#include "common/encoding.hpp"
#include "net/http_client.hpp"
#include "net/npm_registry.hpp"
#include "platform/crypto_api.hpp"
#include "platform/private_dir.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// curl's messages name the address it was given; the user's registry may carry a password.
std::string without_credentials(std::string message, const std::string& url) {
  const std::string shown = redact_url_credentials(url);
  // Equal texts mean there was nothing to mask. Returning here also keeps the loop below from
  // replacing the address with itself forever.
  if (shown == url) return message;
  for (size_t at; (at = message.find(url)) != std::string::npos;) {
    message.replace(at, url.size(), shown);
  }
  return message;
}

}  // namespace

Result<std::string> sha512_integrity(std::span<const unsigned char> bytes) {
  auto crypto = platform::crypto_api();
  if (!crypto) return crypto.error();
  auto digest = platform::digest_bytes(**crypto, (*crypto)->sha512(), bytes);
  if (!digest) return digest.error();
  return "sha512-" + base64_encode(*digest);
}

Result<fs::path> download_pinned(const PinnedDownload& download, const fs::path& dir,
                                 std::string_view name) {
  const std::string shown = redact_url_credentials(download.url);
  // Bytes that cannot be checked are never kept, so there is no point fetching them.
  if (auto crypto = platform::crypto_api(); !crypto) {
    return make_error(fmt::format("校验失败，已拒绝 / refused: {} cannot be checked: {}", shown,
                                  crypto.message()));
  }
  auto file = platform::PrivateFile::create(dir, name);
  if (!file)
    return make_error(fmt::format("无法创建下载文件 / cannot create {}: {}", name, file.message()));
  const fs::path path = file->path();
  // The error_code overload does not throw on a filesystem error, so a failed removal cannot
  // displace the error being reported.
  auto remove_file = [&path] {
    std::error_code ec;
    fs::remove(path, ec);
  };

  // The fields not set here keep their defaults: a GET that follows redirects and does not insist
  // on https. The integrity comparison below decides whether the bytes are kept.
  HttpRequest request;
  request.url = download.url;
  request.timeout = download.timeout;
  request.max_body = download.max_bytes;
  auto status = http_download(request, file->stream());
  if (!status) {
    remove_file();
    return make_error(without_credentials(status.message(), download.url));
  }
  // http_download reports any HTTP status as a value, so a 404 page arrives here as a completed
  // transfer.
  if (*status != 200) {
    remove_file();
    return make_error(fmt::format("下载失败 / download failed: HTTP {} ({})", *status, shown));
  }
  // A failed flush may leave the file incomplete, so it ends the download before any hashing.
  if (auto flushed = file->flush(); !flushed) {
    remove_file();
    return flushed.error();
  }
  std::string actual;
  // The digest leaves the callback through `actual`, which stays empty if hashing fails; `hashed`
  // then carries the reason for the message below.
  auto hashed = file->with_contents([&actual](std::span<const unsigned char> bytes) -> Status {
    auto integrity = sha512_integrity(bytes);
    if (!integrity) return integrity.error();
    actual = std::move(*integrity);
    return {};
  });
  // Bytes whose digest could not be taken are refused like bytes that do not match.
  if (!hashed || actual != download.integrity) {
    remove_file();
    return make_error(
        fmt::format("校验失败，已拒绝 / refused: {} does not match its pinned integrity (got {})",
                    shown, hashed ? actual : hashed.message()));
  }
  return path;
}

}  // namespace tolvane
