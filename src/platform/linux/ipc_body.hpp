#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane::platform {

// The parsed value of a Content-Length header: digits only, or nothing.
std::optional<uint64_t> parse_content_length(const char* header);

// Reads a call's body from `in` (null: an empty body), refusing one longer than `limit` bytes:
// before a byte is read when `declared` says so, else as soon as the bytes read pass it, so a
// refused body is never copied whole. WebKitGTK hands the body over as a stream over the request
// it already holds, without a Content-Length, so the second check is the one that usually acts.
Result<std::string> read_ipc_body(GInputStream* in, std::optional<uint64_t> declared, size_t limit);

}  // namespace tolvane::platform
