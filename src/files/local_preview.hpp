#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

// A local file's content for the web UI's preview pane, with the MIME type and the display kind
// that say how to render it; decided by the file's extension (and two build-file names) alone.
namespace tolvane::files {

inline constexpr std::uintmax_t kPreviewTextLimit = 2 * 1024 * 1024;
// The whole file crosses the bridge as base64 in one answer; past this the page could not hold it.
inline constexpr std::uintmax_t kPreviewFileLimit = 100 * 1024 * 1024;

using OfficeConverter = std::function<Result<std::string>(const std::filesystem::path&)>;

// {ok: true, mimeType, base64, displayKind} or {ok: false, error}; never an error value.
nlohmann::json preview_local_file(std::string_view file_url, const OfficeConverter& convert);

}  // namespace tolvane::files
