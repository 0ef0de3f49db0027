#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

// Unpacking a skill archive into a fresh folder. Names come from whoever made the archive: each
// is checked before anything of it is written, links are never made, and the inflated total is
// counted while it is written.
namespace tolvane::skills {

// All bytes that entries may inflate to, together.
inline constexpr std::uint64_t kMaxUnpackedBytes = 1ull << 30;

// The components of an entry name, both "/" and "\" separating, "." and empty ones dropped;
// nothing when the name is absolute, has a drive prefix (C:) or a "..".
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

// Writes every entry of the archive below `folder` (which exists and is empty), in archive
// order. Link entries become plain files holding the link's text.
Status unpack_zip_bytes(std::span<const unsigned char> bytes, const std::filesystem::path& folder,
                        std::uint64_t max_unpacked = kMaxUnpackedBytes);
Status unpack_zip_file(const std::filesystem::path& file, const std::filesystem::path& folder,
                       std::uint64_t max_unpacked = kMaxUnpackedBytes);

}  // namespace tolvane::skills
