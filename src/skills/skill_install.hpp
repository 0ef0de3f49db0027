#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "common/result.hpp"

// Putting a skill into its folder under the install root, from a zip file, zip bytes in base64
// or a folder. The new content is built in a hidden folder inside the root and renamed into
// place when complete, so a failed install leaves the previous skill as it was.
namespace tolvane::skills {

inline constexpr size_t kMaxZipBytes = 83'886'080;
inline constexpr size_t kMaxZipBase64 = 115'343'360;
inline constexpr std::string_view kZipTooLarge = "zip 超过 80MB，请改用本机 zip 文件安装";
inline constexpr std::string_view kNoMarkerInZip =
    "zip 解压后未找到 SKILL.md（已在子目录中递归检测）";
inline constexpr std::string_view kSourceOverlaps =
    "源目录不能是目标技能目录，也不能在其中或包含它";

// Test seam: runs just before the new content is renamed into place; a failure stops there.
using BeforeSwap = std::function<Status(const std::filesystem::path& content)>;

Result<nlohmann::json> install_zip_path(std::string_view install_root, std::string_view slug,
                                        std::string_view zip_path);
Result<nlohmann::json> install_zip_base64(std::string_view install_root, std::string_view slug,
                                          std::string_view zip_base64,
                                          const std::optional<nlohmann::json>& origin,
                                          const BeforeSwap& before_swap = {});
Result<nlohmann::json> install_from_folder(std::string_view install_root, std::string_view slug,
                                           std::string_view source_path);

// `.clawhub/origin.json` in the skill folder: two-space JSON, members sorted, a final newline.
Status write_origin_file(const std::filesystem::path& skill, const nlohmann::json& origin);

// Copies a folder's tree; links are copied as what they point at (a link to a folder fails).
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace tolvane::skills
