/*
 * Checks the random values, the S256 challenge and the form encoding that the sign-in code shares,
 * with each result held against its length, alphabet or exact text.
 */
#include "signin/oauth_common.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/random_uuid.hpp"

namespace tolvane::signin {
namespace {

TEST(OAuthCommon, RandomValuesHaveTheirLengthsAndDiffer) {
  std::set<std::string> states;
  for (int i = 0; i < 50; ++i) {
    auto start = start_pkce();
    ASSERT_TRUE(start) << start.message();
    const std::string& state = start->state;
    // Unpadded base64url puts 6 bits in a character, so 43 characters carry 32 bytes and 86 carry
    // 64.
    EXPECT_EQ(state.size(), 43u);
    EXPECT_EQ(start->verifier.size(), 86u);
    EXPECT_EQ(start->challenge.size(), 43u);
    EXPECT_EQ(*pkce_challenge_s256(start->verifier), start->challenge);
    EXPECT_EQ(
        state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    states.insert(state);
  }
  EXPECT_EQ(states.size(), 50u);
}

TEST(OAuthCommon, UuidsAreVersionFour) {
  std::string hex = *platform::random_uuid_hex();
  ASSERT_EQ(hex.size(), 32u);
  EXPECT_EQ(hex[12], '4');
  // The two top bits of this digit are binary 10, which leaves only 8, 9, a and b.
  EXPECT_NE(std::string("89ab").find(hex[16]), std::string::npos);
  std::string dashed = *random_uuid_hyphenated();
  ASSERT_EQ(dashed.size(), 36u);
  EXPECT_EQ(dashed[8], '-');
  EXPECT_EQ(dashed[14], '4');
  EXPECT_EQ(dashed[23], '-');
}

TEST(OAuthCommon, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(*pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthCommon, FormPairsKeepTheirOrder) {
  // A space becomes %20, not a plus sign, and an empty pair still leaves its equals sign.
  EXPECT_EQ(encode_form_pairs({{"b", "1 2"}, {"a", "x&y=z"}, {"", ""}}), "b=1%202&a=x%26y%3Dz&=");
  EXPECT_EQ(encode_form_pairs({}), "");
}

}  // namespace
}  // namespace tolvane::signin
