#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <span>
#include <vector>

#include "common/result.hpp"

// libcrypto, loaded the first time a secret is sealed or opened, a download or an update is
// checked, or a sign-in starts. Linked in, it is mapped before the first frame although nothing
// calls it in a session's first seconds. OpenSSL's headers still give the types and constants;
// only the calls go through these pointers, each declared as the header declares the function.
namespace tolvane::platform {

struct CryptoApi {
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::OPENSSL_cleanse) cleanse;
  decltype(&::EVP_Digest) digest;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_sha512) sha512;
  decltype(&::EVP_aes_256_gcm) aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
  decltype(&::EVP_EncryptInit_ex) encrypt_init;
  decltype(&::EVP_EncryptUpdate) encrypt_update;
  decltype(&::EVP_EncryptFinal_ex) encrypt_final;
  decltype(&::EVP_DecryptInit_ex) decrypt_init;
  decltype(&::EVP_DecryptUpdate) decrypt_update;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final;
  decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key;
  decltype(&::EVP_PKEY_free) pkey_free;
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_DigestVerifyInit) digest_verify_init;
  decltype(&::EVP_DigestVerify) digest_verify;
};

// Loaded once for the rest of the process; a library or a function that cannot be found is an
// error each time, never a partly bound table.
Result<const CryptoApi*> crypto_api();

// Opens `soname` and binds every function of the table; what crypto_api() does once.
Result<CryptoApi> load_crypto_api(const char* soname);

// The digest of `bytes` by `md` (the table's sha256() or sha512()).
inline Result<std::vector<unsigned char>> digest_bytes(const CryptoApi& api, const EVP_MD* md,
                                                       std::span<const unsigned char> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  static const unsigned char kEmpty = 0;  // no bytes still need a valid pointer
  if (api.digest(bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), digest, &size, md,
                 nullptr) != 1) {
    return make_error("the digest could not be taken");
  }
  return std::vector<unsigned char>(digest, digest + size);
}

}  // namespace tolvane::platform
