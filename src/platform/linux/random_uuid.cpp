/*
 * Makes random version 4 UUIDs from 16 generated bytes, as plain hex or split by hyphens into
 * groups of 8-4-4-4-12 digits.
 */
#include "platform/random_uuid.hpp"

#include <array>

#include "common/encoding.hpp"
#include "platform/crypto_api.hpp"

namespace tolvane::platform {

Result<std::string> random_uuid_hex() {
  auto api = crypto_api();
  if (!api) return api.error();
  std::array<unsigned char, 16> b{};
  // A failing system generator leaves no safe value to go on with.
  if ((*api)->rand_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return make_error("the system random generator failed");
  }
  // The high four bits become the version, so 0xAB turns into 0x4B; the next line sets the variant
  // bits, so 0xFF turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return hex_encode(b);
}

Result<std::string> random_uuid_hyphenated() {
  auto hex = random_uuid_hex();
  if (!hex) return hex.error();
  return hex->substr(0, 8) + "-" + hex->substr(8, 4) + "-" + hex->substr(12, 4) + "-" +
         hex->substr(16, 4) + "-" + hex->substr(20);
}

}  // namespace tolvane::platform
