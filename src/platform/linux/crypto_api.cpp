/*
 * Fills a table of libcrypto function pointers at run time and shares one copy across the process.
 * load_crypto_api() opens the named library and binds the symbols, giving either a full table or
 * an error. crypto_api() runs it once, on the first call, and answers later callers from the kept
 * outcome.
 */
#include "platform/crypto_api.hpp"

#include <mutex>
#include <optional>

#include "platform/shared_library.hpp"

namespace tolvane::platform {

Result<CryptoApi> load_crypto_api(const char* soname) {
  auto library = open_shared_library(soname);
  if (!library) return library.error();
  auto bind = [lib = *library](const char* name, auto& target) {
    return bind_shared_library_symbol(lib, name, target);
  };
  CryptoApi api{};
  // The braced list runs all the binds, in the order written, before the loop looks at a result.
  // When several symbols are absent, the error returned is that of the first one listed.
  for (Status bound : {bind("RAND_bytes", api.rand_bytes),
                       bind("OPENSSL_cleanse", api.cleanse),
                       bind("EVP_Digest", api.digest),
                       bind("EVP_sha256", api.sha256),
                       bind("EVP_sha512", api.sha512),
                       bind("EVP_aes_256_gcm", api.aes_256_gcm),
                       bind("EVP_CIPHER_CTX_new", api.cipher_ctx_new),
                       bind("EVP_CIPHER_CTX_free", api.cipher_ctx_free),
                       bind("EVP_CIPHER_CTX_ctrl", api.cipher_ctx_ctrl),
                       bind("EVP_EncryptInit_ex", api.encrypt_init),
                       bind("EVP_EncryptUpdate", api.encrypt_update),
                       bind("EVP_EncryptFinal_ex", api.encrypt_final),
                       bind("EVP_DecryptInit_ex", api.decrypt_init),
                       bind("EVP_DecryptUpdate", api.decrypt_update),
                       bind("EVP_DecryptFinal_ex", api.decrypt_final),
                       bind("EVP_PKEY_new_raw_public_key", api.pkey_new_raw_public_key),
                       bind("EVP_PKEY_free", api.pkey_free),
                       bind("EVP_MD_CTX_new", api.md_ctx_new),
                       bind("EVP_MD_CTX_free", api.md_ctx_free),
                       bind("EVP_DigestVerifyInit", api.digest_verify_init),
                       bind("EVP_DigestVerify", api.digest_verify)}) {
    if (!bound) return bound.error();
  }
  return api;
}

Result<const CryptoApi*> crypto_api() {
  static std::once_flag once;
  static std::optional<Result<CryptoApi>> loaded;
  // A failed load is kept too, so a library installed later is not noticed until the process
  // restarts.
  std::call_once(once, [] { loaded.emplace(load_crypto_api("libcrypto.so.3")); });
  if (!*loaded) return loaded->error();
  // Points into the static table, so callers must not free it.
  return &loaded->value();
}

}  // namespace tolvane::platform
