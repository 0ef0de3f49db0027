#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

// What a release's detached Ed25519 signature covers. The signed text is
//
//   tolvane-update-v1\n<version>\n<file name>\n<SHA-256 of the file, 64 lowercase hex digits>\n
//
// so a signature made for one release verifies for no other version or file name, and an older
// signed release cannot be served as the newer one. No field may hold a line break or another
// control character, so the fields cannot be shifted against each other.
namespace tolvane {

inline constexpr std::string_view kUpdateSignatureHeader = "tolvane-update-v1";

// The file name an address names: its path's last segment, exactly as written (no decoding).
std::string update_file_name(std::string_view download_url);

// The signed text for these parts; an error when a part is empty or holds a control character.
Result<std::string> update_signed_message(std::string_view version, std::string_view file_name,
                                          std::span<const unsigned char> bytes);

// Whether `signature` (64 bytes) by the raw 32-byte Ed25519 `key` covers these parts.
Status verify_update_signature(std::span<const unsigned char> key,
                               std::span<const unsigned char> signature, std::string_view version,
                               std::string_view file_name, std::span<const unsigned char> bytes);

}  // namespace tolvane
