#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

// The application's own updates: a manifest names the latest version and the Linux download;
// a download is started only after its detached Ed25519 signature verifies over the version
// the check offered, the file's name and its bytes (desktop/update_signature.hpp).
namespace tolvane {

struct AppVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const AppVersion&) const = default;
};

// Lenient: every piece that is not a plain decimal number reads as 0; never fails.
AppVersion parse_app_version(std::string_view text);

// Asks the manifest at `endpoint` and compares it with `current_version`. Every network,
// format and manifest problem is an answer with `ok` false, never an error.
nlohmann::json check_update_manifest(std::string_view endpoint, std::string_view current_version);

// ".deb", ".rpm" or ".AppImage" when the address, up to its first "?", ends so; else ".bin".
std::string installer_extension(std::string_view download_url);

// The detached signature of a download: ".sig" appended to the address's path.
std::string update_signature_url(std::string_view download_url);

struct UpdateInstaller {
  // Base64 of the raw 32-byte Ed25519 key that signs releases; empty when the build has none.
  std::string public_key_base64;
  // A fresh private folder is made here for each download.
  std::filesystem::path download_parent;
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  // Hands the verified file to the desktop.
  std::function<Status(const std::filesystem::path&)> open;
};

// The build's key, the user's temporary folder and the desktop's default handler.
UpdateInstaller default_update_installer();

// Keeps what a check answer offers: its download address and version when an update is
// available, else nothing (a later check replaces an earlier offer).
void remember_update_offer(const nlohmann::json& check);

// The version the last check offered for exactly this address, if any.
std::optional<std::string> offered_update_version(std::string_view download_url);

// Downloads over https into a private folder, verifies the signature over `version`, the
// address's file name and the bytes of the open file, makes it read-only and hands it on.
// Installs run one at a time.
Result<nlohmann::json> install_update(std::string_view download_url, std::string_view version,
                                      const UpdateInstaller& installer);

}  // namespace tolvane
