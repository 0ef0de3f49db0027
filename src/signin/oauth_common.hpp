#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

// What both sign-in flows share: random values from the system's generator, PKCE (RFC 7636) and
// the encoding of request bodies and of the authorize URL's query. Each value that needs
// libcrypto is a Result: a missing library or a failing generator is the flow's error text.
namespace tolvane::signin {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// A version-4 UUID in its hyphenated 36-character form, failures in the flows' words.
Result<std::string> random_uuid_hyphenated();

// 43 characters: base64url of one random identifier.
Result<std::string> generate_oauth_state();
// 86 characters: base64url of two random identifiers. Never shown or written.
Result<std::string> generate_pkce_verifier();
// Method "S256": base64url of the SHA-256 of the verifier; 43 characters.
Result<std::string> pkce_challenge_s256(std::string_view verifier);

// The fresh values one run of a flow starts with.
struct PkceStart {
  std::string verifier;
  std::string challenge;
  std::string state;
};
Result<PkceStart> start_pkce();

// "k=v&k=v" in list order, each side percent_encode_component'ed (RFC 3986, a space is "%20"):
// the OAuth servers do not take the WHATWG form rules of form_urlencode.
std::string encode_form_pairs(const FormPairs& pairs);

}  // namespace tolvane::signin
