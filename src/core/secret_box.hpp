#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane {

// Secrets at rest: AES-256-GCM under a per-user random key kept in `secret.key` (mode 0600) in the
// given data folder. The stored form is the marker followed by base64 of nonce, ciphertext and tag;
// `name` is bound into the authentication, so a protected value only opens under the name it was
// sealed for.
inline constexpr std::string_view kSecretMarker = "tvsec1:";
inline constexpr std::string_view kSecretKeyFileName = "secret.key";

// True when `stored` carries the marker of the protected form.
bool is_protected_form(std::string_view stored);

// Seals `clear`, creating the key file on first use. Fails (never falls back to clear text) when
// the key file cannot be created or is not safe to use (a symbolic link, not a regular file, owned
// by another user, open to group or others, or of the wrong size), or libcrypto cannot be loaded.
Result<std::string> protect_secret(const std::filesystem::path& data_dir, std::string_view name,
                                   std::string_view clear);

// Turns a stored value back into clear text. A value without the marker is clear text and comes
// back unchanged; a protected value that cannot be opened (no usable key file, another key,
// altered bytes, another name) gives none, never the stored bytes. Never creates the key file.
std::optional<std::string> reveal_secret(const std::filesystem::path& data_dir,
                                         std::string_view name, std::string_view stored);

// As reveal_secret, but a key file that is there and cannot be read right now (its mode, its
// owner, no descriptor left), or a libcrypto that cannot be loaded, is an error: the value may
// open again once that is mended.
// None only when the value does not open under a key that was read, or no key file exists.
Result<std::optional<std::string>> open_secret(const std::filesystem::path& data_dir,
                                               std::string_view name, std::string_view stored);

}  // namespace tolvane
