/*
 * Makes a new Ed25519 key pair in memory for each object and gives out the raw 32-byte public key
 * and 64-byte signatures as base64 text.
 */
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>

namespace tolvane::testing {

// EVP_EncodeBlock also writes a closing NUL, hence the extra byte: 32 input bytes need 4 * 11 + 1
// = 45, and the resize cuts the string to the 44 characters returned.
inline std::string base64(const unsigned char* bytes, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

// An Ed25519 key pair made for the test; the build's own key is never used here.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  std::string public_base64() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    return base64(raw, size);
  }

  std::string sign_base64(const std::string& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t size = sizeof signature;
    // Ed25519 takes no separate digest, so that argument is null and the data is signed in one
    // call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(data.data()),
                   data.size());
    return base64(signature, size);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace tolvane::testing
