#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

// What both sign-in flows share: random values from the system's generator, PKCE (RFC 7636) and
// the form encoding of request bodies and of the authorize URL's query.
namespace tolvane::signin {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The random values and the digest below need libcrypto; a flow asks for it before it starts,
// so a missing library is an error value rather than an exception from the middle of the flow.
Status oauth_crypto();

// A version-4 UUID as 32 lowercase hex digits, and in its hyphenated 36-character form.
std::string random_uuid_hex();
std::string random_uuid_hyphenated();

// base64url without padding (RFC 4648, section 5).
std::string base64url_encode(std::string_view bytes);

// 43 characters: base64url of one random identifier.
std::string generate_oauth_state();
// 86 characters: base64url of two random identifiers. Never shown or written.
std::string generate_pkce_verifier();
// Method "S256": base64url of the SHA-256 of the verifier; 43 characters.
std::string pkce_challenge_s256(std::string_view verifier);

// Keeps RFC 3986's unreserved characters (letters, digits, "-", ".", "_", "~"); every other byte
// becomes "%XX" in uppercase hex, so a space is "%20", never "+". Unlike the gateway's
// form_urlencode, which follows the WHATWG form rules the OAuth servers do not expect.
std::string percent_encode_component(std::string_view text);

// "k=v&k=v" in list order, each side percent-encoded.
std::string encode_form_pairs(const FormPairs& pairs);

}  // namespace tolvane::signin
