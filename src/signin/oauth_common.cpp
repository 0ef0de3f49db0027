#include "signin/oauth_common.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/crypto_api.hpp"

namespace tolvane::signin {
namespace {

// The flows check oauth_crypto() before they start; a failure here is past that check.
const platform::CryptoApi& crypto() {
  auto api = platform::crypto_api();
  if (!api) throw std::runtime_error(api.message());
  return **api;
}

std::array<unsigned char, 16> random_uuid_bytes() {
  std::array<unsigned char, 16> b{};
  // A failing system generator leaves no safe value to go on with.
  if (crypto().rand_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    throw std::runtime_error("system random generator failed");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return b;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string random_uuid_hex() {
  std::string out;
  for (unsigned char c : random_uuid_bytes()) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

std::string random_uuid_hyphenated() {
  std::string hex = random_uuid_hex();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string base64url_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 0x3F];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t n = byte(i) << 16;
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
  } else if (rest == 2) {
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
    out += kAlphabet[(n >> 6) & 0x3F];
  }
  return out;
}

std::string generate_oauth_state() {
  return base64url_encode(random_uuid_hex());
}

std::string generate_pkce_verifier() {
  return base64url_encode(random_uuid_hex() + random_uuid_hex());
}

std::string pkce_challenge_s256(std::string_view verifier) {
  const platform::CryptoApi& api = crypto();
  auto digest = platform::digest_bytes(
      api, api.sha256(),
      {reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size()});
  if (!digest) throw std::runtime_error(digest.message());
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

Status oauth_crypto() {
  auto api = platform::crypto_api();
  if (!api) return make_error("sign-in cannot start: " + api.message());
  return {};
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0x0F];
    }
  }
  return out;
}

std::string encode_form_pairs(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode_component(key);
    out += '=';
    out += percent_encode_component(value);
  }
  return out;
}

}  // namespace tolvane::signin
