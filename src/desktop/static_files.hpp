#pragma once

// Answering one request of the static server from the folder of the built web UI.

#include <boost/beast/http.hpp>
#include <filesystem>
#include <string_view>

namespace tolvane {

using StaticRequest = boost::beast::http::request<boost::beast::http::string_body>;
using StaticResponse = boost::beast::http::response<boost::beast::http::string_body>;

// GET and HEAD of the file a target names under `root` (the entry page, as 404, for anything
// else); 421 unless `Host` is exactly `host`, 405 for other methods.
StaticResponse static_answer(const StaticRequest& request, const std::filesystem::path& root,
                             std::string_view host);

}  // namespace tolvane
