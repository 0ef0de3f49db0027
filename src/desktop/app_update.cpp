/*
 * Checks for updates and installs them, as two steps joined by one remembered offer. A check
 * fetches a JSON manifest and compares versions; once its answer goes through
 * remember_update_offer, the address and version sit in process-wide state, where
 * offered_update_version finds them before an install. install_update then downloads into a fresh
 * private folder, fetches the detached signature, verifies it over the file and only after that
 * calls the opener. The offer and the install have separate mutexes, so recording or reading an
 * offer does not wait for a running download.
 */
#include "desktop/app_update.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/encoding.hpp"
#include "common/json_depth.hpp"
#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "desktop/update_signature.hpp"
#include "net/http_client.hpp"
#include "platform/open_default.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"

#ifndef TOLVANE_UPDATE_PUBKEY
#define TOLVANE_UPDATE_PUBKEY ""
#endif

namespace tolvane {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kUserAgent = "Tolvane-Updater/1.0";
constexpr std::string_view kPlatform = "linux";
constexpr auto kManifestTimeout = std::chrono::seconds(12);
constexpr auto kDownloadTimeout = std::chrono::seconds(300);
constexpr auto kSignatureTimeout = std::chrono::seconds(30);
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;

// Reads 0 for empty text, any non-digit or a value above 4294967295. The limit is tested after
// each digit, so the 64-bit accumulator never passes about 43 billion and cannot wrap before the
// test sees it.
uint32_t parse_u32(std::string_view digits) {
  if (digits.empty()) return 0;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

// Drops every leading lower-case v, so "vv2.1" gives "2.1". Both callers trim first, because a
// space ahead of the v would stop the loop at once.
std::string_view strip_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

// Carries no updateAvailable or downloadUrl; remember_update_offer reads the absent flag as false,
// so a failed check offers nothing.
json failed_check(std::string_view current, std::string error) {
  return {{"ok", false}, {"currentVersion", current}, {"error", std::move(error)}};
}

// A missing key and a value of another type both give null, so a malformed optional field does not
// fail the whole check.
json string_or_null(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? *it : json(nullptr);
}

std::string_view before_query(std::string_view url) {
  return url.substr(0, url.find('?'));
}

// Standard base64 of exactly `size` bytes, padding included, with white space around it allowed;
// nothing for any other text.
std::optional<std::vector<unsigned char>> decode_base64_exact(std::string_view text, size_t size) {
  auto bytes = base64_decode(trim_unicode(text));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Sets neither https_only nor a body limit; callers must set what they need on the returned
// request before sending it.
HttpRequest get_request(std::string_view url, std::chrono::seconds timeout) {
  HttpRequest request;
  request.url = std::string(url);
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = timeout;
  return request;
}

std::string status_text(long status, std::string_view url) {
  return fmt::format("HTTP status {} for url ({})", status, url);
}

Result<std::vector<unsigned char>> fetch_signature(std::string_view url) {
  HttpRequest request = get_request(url, kSignatureTimeout);
  // Base64 of 64 bytes is 88 characters, so 1024 leaves room for white space around it while
  // bounding an unexpected answer.
  request.max_body = 1024;
  request.https_only = true;
  auto response = http_fetch(request);
  if (!response) return make_error("无法下载签名文件：" + response.message());
  if (response->status >= 400) {
    return make_error("无法下载签名文件：" + status_text(response->status, url));
  }
  auto signature = decode_base64_exact(response->body, kSignatureSize);
  if (!signature) return make_error("签名文件不是 64 字节签名的 base64");
  return std::move(*signature);
}

// Installs run one at a time; each new one removes the previous download's private folder,
// as overwriting a fixed file name would.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

// Address and version live in one optional under one lock, so a reader cannot pair a new address
// with an older version.
struct UpdateOffer {
  std::mutex mu;
  std::optional<std::pair<std::string, std::string>> url_and_version;
};

UpdateOffer& update_offer() {
  static UpdateOffer offer;
  return offer;
}

// Call with install_lock() held. The first call in a process only records its folder. A removal
// error is ignored and the record still moves on, so that older folder is not tried again.
void replace_previous_download(const fs::path& dir) {
  static std::optional<fs::path> previous;  // guarded by install_lock()
  if (previous) {
    std::error_code ignored;
    fs::remove_all(*previous, ignored);
  }
  previous = dir;
}

}  // namespace

// Splits on dots and cuts each piece at its first "-" or "+": "v1.4.2-beta" gives 1, 4, 2 and
// "1.2" gives 1, 2, 0. Pieces after the third are ignored.
AppVersion parse_app_version(std::string_view text) {
  text = strip_v(trim_unicode(text));
  uint32_t parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    part = parse_u32(piece.substr(0, piece.find_first_of("-+")));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

json check_update_manifest(std::string_view endpoint, std::string_view current_version) {
  // A blank endpoint is a successful answer marked noEndpoint, not an error, and no request is
  // sent.
  if (trim_unicode(endpoint).empty()) {
    return {{"ok", true},
            {"currentVersion", current_version},
            {"latestVersion", nullptr},
            {"updateAvailable", false},
            {"noEndpoint", true}};
  }
  HttpRequest manifest_request = get_request(endpoint, kManifestTimeout);
  // The manifest names what gets installed: https only, like the download itself.
  manifest_request.https_only = true;
  auto response = http_fetch(manifest_request);
  if (!response) return failed_check(current_version, "无法连接更新服务：" + response.message());
  if (response->status >= 400) {
    return failed_check(current_version,
                        "无法连接更新服务：" + status_text(response->status, endpoint));
  }
  auto parsed = parse_json_checked(response->body);
  if (!parsed) return failed_check(current_version, "解析更新清单失败：" + parsed.message());
  const json& manifest = *parsed;
  // The test order matters: operator[] on a const json object requires the key to exist, so
  // contains must come before it.
  if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string()) {
    return failed_check(current_version, "更新清单缺少 version 字段");
  }
  std::string latest(strip_v(trim_unicode(manifest["version"].get_ref<const std::string&>())));
  json download = nullptr;
  if (auto platforms = manifest.find("platforms");
      platforms != manifest.end() && platforms->is_object()) {
    download = string_or_null(*platforms, kPlatform);
  }
  // Versions compare as numbers, so 1.10.0 is newer than 1.9.9. An equal or older manifest version
  // gives updateAvailable false, and downloadUrl stays null when there is no text entry for this
  // platform.
  return {{"ok", true},
          {"currentVersion", current_version},
          {"latestVersion", latest},
          {"updateAvailable", parse_app_version(latest) > parse_app_version(current_version)},
          {"downloadUrl", download},
          {"notes", string_or_null(manifest, "notes")},
          {"date", string_or_null(manifest, "date")},
          {"platform", kPlatform}};
}

// The comparison is case-sensitive. "a.deb?x=1" gives ".deb", since the query is cut first.
std::string installer_extension(std::string_view download_url) {
  std::string_view path = before_query(download_url);
  for (std::string_view ext : {".deb", ".rpm", ".AppImage"}) {
    if (path.ends_with(ext)) return std::string(ext);
  }
  return ".bin";
}

std::string update_signature_url(std::string_view download_url) {
  // find returns npos, the largest size_t, when a character is absent, so min picks whichever mark
  // comes first, and the clamp to url.size() below turns "neither" into an append. "a.deb?x=1"
  // becomes "a.deb.sig?x=1".
  size_t cut = std::min(download_url.find('?'), download_url.find('#'));
  std::string url(download_url);
  url.insert(std::min(cut, url.size()), ".sig");
  return url;
}

UpdateInstaller default_update_installer() {
  UpdateInstaller installer;
  installer.public_key_base64 = TOLVANE_UPDATE_PUBKEY;
  installer.download_parent = platform::temp_dir();
  installer.open = platform::open_with_default_handler;
  return installer;
}

void remember_update_offer(const json& check) {
  auto& offer = update_offer();
  std::lock_guard lock(offer.mu);
  // Cleared before the answer is examined, so a failed check or one without an update also
  // withdraws the earlier offer.
  offer.url_and_version.reset();
  if (check.value("ok", false) && check.value("updateAvailable", false) &&
      check.contains("downloadUrl") && check["downloadUrl"].is_string() &&
      check.contains("latestVersion") && check["latestVersion"].is_string()) {
    offer.url_and_version = {check["downloadUrl"].get<std::string>(),
                             check["latestVersion"].get<std::string>()};
  }
}

std::optional<std::string> offered_update_version(std::string_view download_url) {
  auto& offer = update_offer();
  std::lock_guard lock(offer.mu);
  // The address must match the offer character for character. Reading does not use the offer up,
  // so an install that failed can be tried again without a new check.
  if (!offer.url_and_version || offer.url_and_version->first != download_url) return std::nullopt;
  return offer.url_and_version->second;
}

Result<json> install_update(std::string_view download_url, std::string_view version,
                            const UpdateInstaller& installer) {
  // Held until the opener returns, so a second install waits through the whole download and cannot
  // remove a folder still in use here.
  std::lock_guard lock(install_lock());
  // Key problems are reported before any folder is made or request sent.
  if (trim_unicode(installer.public_key_base64).empty()) {
    return make_error("安装包签名校验失败：此构建没有配置更新签名公钥");
  }
  auto key = decode_base64_exact(installer.public_key_base64, kPublicKeySize);
  if (!key) return make_error("安装包签名校验失败：更新签名公钥无效");
  const std::string url(download_url);
  if (!is_https_or_local_http(url)) {
    return make_error("下载失败：只允许通过 https 下载安装包: " + url);
  }

  auto dir = platform::make_private_dir(installer.download_parent, "tolvane-update-");
  if (!dir) return make_error("创建临时文件失败：" + dir.message());
  // Recorded straight after creation, so the folder of an install that fails further down is also
  // removed when a later one gets this far.
  replace_previous_download(*dir);
  auto file = platform::PrivateFile::create(*dir, "Tolvane-update" + installer_extension(url));
  if (!file) return make_error("创建临时文件失败：" + file.message());

  HttpRequest request = get_request(url, kDownloadTimeout);
  request.max_body = installer.max_bytes;
  request.https_only = true;
  auto status = http_download(request, file->stream());
  // Flushed even when the download failed, ahead of the size query below. The download's own error
  // is reported first, and a flush error only matters once the transfer and its status are good.
  Status flushed = file->flush();
  if (!status) {
    // Nothing written yet means the answer never came; otherwise the body broke off.
    auto written = file->size();
    bool started = written && *written > 0;
    return make_error((started ? "写入安装包失败：" : "下载失败：") + status.message());
  }
  if (*status >= 400) return make_error("下载失败：" + status_text(*status, url));
  if (!flushed) return make_error("写入安装包失败：" + flushed.message());

  auto signature = fetch_signature(update_signature_url(url));
  if (!signature) return make_error("安装包签名校验失败：" + signature.message());
  // Made read-only before verification, so the mode change comes ahead of the check rather than
  // between the check and the opener.
  if (auto st = file->make_read_only(); !st) return make_error("写入安装包失败：" + st.message());
  // The signature covers version and file name as well as the bytes, so a validly signed file
  // presented under another version is refused here.
  Status verified = file->with_contents([&](std::span<const unsigned char> bytes) {
    return verify_update_signature(*key, *signature, version, update_file_name(url), bytes);
  });
  if (!verified) return make_error("安装包签名校验失败：" + verified.message());

  // Reached only after verification succeeded. A failure to open is reported as an error although
  // the verified download is complete.
  if (auto opened = installer.open(file->path()); !opened) {
    return make_error("启动安装程序失败：" + opened.message());
  }
  return json{{"ok", true}, {"installerPath", file->path().string()}};
}

}  // namespace tolvane
