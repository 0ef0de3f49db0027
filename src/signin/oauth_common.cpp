/*
 * Makes the one-time values a sign-in starts with and encodes its form bodies. `start_pkce` chains
 * the pieces: a random verifier, the challenge hashed from it and an independent state. The first
 * failure ends the chain, so a caller gets all three values or an error.
 */
#include "signin/oauth_common.hpp"

#include "common/encoding.hpp"
#include "platform/crypto_api.hpp"
#include "platform/random_uuid.hpp"

namespace tolvane::signin {
namespace {

Result<const platform::CryptoApi*> crypto() {
  auto api = platform::crypto_api();
  if (!api) return make_error("sign-in cannot start: " + api.message());
  return *api;
}

// The flows' own prefix, so the user sees which step could not start.
Result<std::string> random_id() {
  auto id = platform::random_uuid_hex();
  if (!id) return make_error("sign-in cannot start: " + id.message());
  return id;
}

}  // namespace

Result<std::string> random_uuid_hyphenated() {
  auto id = platform::random_uuid_hyphenated();
  if (!id) return make_error("sign-in cannot start: " + id.message());
  return id;
}

// The identifier's hex text is encoded, not the bytes it stands for: 32 characters become 43.
Result<std::string> generate_oauth_state() {
  auto id = random_id();
  if (!id) return id.error();
  return base64url_encode(*id);
}

// Two identifiers give 64 characters and so 86 encoded ones, within the 43 to 128 that RFC 7636
// allows.
Result<std::string> generate_pkce_verifier() {
  auto first = random_id();
  if (!first) return first.error();
  auto second = random_id();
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
  // The raw 32-byte digest is encoded, not its hex form, as S256 requires.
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

// Encoding both sides keeps separators inside values apart from real ones: {"scope", "a b"},
// {"state", "x&y"} gives "scope=a%20b&state=x%26y".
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
