#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

// Downloads whose bytes are known in advance by their npm-style integrity text.
namespace tolvane {

// "sha512-" followed by the standard base64 of the SHA-512 digest, as npm writes it; an error
// when libcrypto cannot be loaded.
Result<std::string> sha512_integrity(std::span<const unsigned char> bytes);

struct PinnedDownload {
  std::string url;
  // "sha512-<base64>".
  std::string integrity;
  // A longer answer is refused before it is all read.
  std::size_t max_bytes = 256u << 20;
  // About 55 MB in all for Node.js and npm; a slow line must still get through.
  std::chrono::seconds timeout{std::chrono::minutes(30)};
};

// Downloads `download.url` (http or https) into a new file `name` in `dir`, a private folder of
// the caller's, and keeps it only when its bytes match the integrity; otherwise the file is
// removed and the error says why. Error texts show the address without credentials.
Result<std::filesystem::path> download_pinned(const PinnedDownload& download,
                                              const std::filesystem::path& dir,
                                              std::string_view name);

}  // namespace tolvane
