/*
 * Turns the body stream of a call into one string under a byte limit. A declared length can refuse
 * a body early and sizes the buffer, but the bytes really read are counted as well, so a wrong
 * declaration cannot lift the limit.
 */
#include "platform/linux/ipc_body.hpp"

#include <charconv>
#include <cstring>

namespace tolvane::platform {
namespace {

Error too_large(size_t limit) {
  return make_error("IPC call body larger than " + std::to_string(limit) + " bytes");
}

}  // namespace

std::optional<uint64_t> parse_content_length(const char* header) {
  if (header == nullptr) return std::nullopt;
  const char* end = header + std::strlen(header);
  uint64_t value = 0;
  auto [stop, error] = std::from_chars(header, end, value);
  // "12a" stops short of the end, and an empty text or a number past 64 bits sets the error; each
  // gives nothing.
  if (error != std::errc() || stop != end || stop == header) return std::nullopt;
  return value;
}

Result<std::string> read_ipc_body(GInputStream* in, std::optional<uint64_t> declared,
                                  size_t limit) {
  std::string body;
  if (in == nullptr) return body;
  if (declared && *declared > limit) return too_large(limit);
  if (declared) body.reserve(static_cast<size_t>(*declared));
  char buffer[65536];
  for (;;) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return make_error("IPC call body unreadable: " + message);
    }
    if (n == 0) return body;
    // The body never outgrows the limit, so the subtraction cannot wrap: with limit 10 and 8 bytes
    // held, 2 more pass and 3 are refused.
    if (static_cast<size_t>(n) > limit - body.size()) return too_large(limit);
    body.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tolvane::platform
