#include "signin/oauth_common.hpp"

#include <array>

#include "common/encoding.hpp"
#include "platform/crypto_api.hpp"

namespace tolvane::signin {
namespace {

Result<const platform::CryptoApi*> crypto() {
  auto api = platform::crypto_api();
  if (!api) return make_error("sign-in cannot start: " + api.message());
  return *api;
}

Result<std::array<unsigned char, 16>> random_uuid_bytes() {
  auto api = crypto();
  if (!api) return api.error();
  std::array<unsigned char, 16> b{};
  // A failing system generator leaves no safe value to go on with.
  if ((*api)->rand_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    return make_error("sign-in cannot start: the system random generator failed");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return b;
}

}  // namespace

Result<std::string> random_uuid_hex() {
  auto bytes = random_uuid_bytes();
  if (!bytes) return bytes.error();
  return hex_encode(*bytes);
}

Result<std::string> random_uuid_hyphenated() {
  auto hex = random_uuid_hex();
  if (!hex) return hex.error();
  return hex->substr(0, 8) + "-" + hex->substr(8, 4) + "-" + hex->substr(12, 4) + "-" +
         hex->substr(16, 4) + "-" + hex->substr(20);
}

Result<std::string> generate_oauth_state() {
  auto id = random_uuid_hex();
  if (!id) return id.error();
  return base64url_encode(*id);
}

Result<std::string> generate_pkce_verifier() {
  auto first = random_uuid_hex();
  if (!first) return first.error();
  auto second = random_uuid_hex();
  if (!second) return second.error();
  return base64url_encode(*first + *second);
}

Result<std::string> pkce_challenge_s256(std::string_view verifier) {
  auto api = crypto();
  if (!api) return api.error();
  auto digest = platform::digest_bytes(
      **api, (*api)->sha256(),
      {reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size()});
  if (!digest) return make_error("sign-in cannot start: " + digest.message());
  return base64url_encode(
      std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
}

Result<PkceStart> start_pkce() {
  auto verifier = generate_pkce_verifier();
  if (!verifier) return verifier.error();
  auto challenge = pkce_challenge_s256(*verifier);
  if (!challenge) return challenge.error();
  auto state = generate_oauth_state();
  if (!state) return state.error();
  return PkceStart{std::move(*verifier), std::move(*challenge), std::move(*state)};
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
