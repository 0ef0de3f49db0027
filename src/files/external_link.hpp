#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"

namespace tolvane::files {

using UriOpener = std::function<Status(std::string_view uri)>;

// Opens an http, https or mailto link in the user's default handler, as the user wrote it
// (trimmed). {ok: true} when opened; {ok: false, errorKey, error} for a blank text or another
// scheme; the opener's failure is the error.
Result<nlohmann::json> open_external_url(std::string_view url, const UriOpener& open);

}  // namespace tolvane::files
