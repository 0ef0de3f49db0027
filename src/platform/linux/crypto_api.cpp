#include "platform/crypto_api.hpp"

#include <mutex>
#include <optional>

#include "platform/shared_library.hpp"

namespace tolvane::platform {
namespace {

template <class Function>
Status bind(void* library, const char* name, Function& target) {
  auto address = shared_library_symbol(library, name);
  if (!address) return address.error();
  target = reinterpret_cast<Function>(*address);
  return {};
}

}  // namespace

Result<CryptoApi> load_crypto_api(const char* soname) {
  auto library = open_shared_library(soname);
  if (!library) return library.error();
  void* lib = *library;
  CryptoApi api{};
  for (Status bound : {bind(lib, "RAND_bytes", api.rand_bytes),
                       bind(lib, "OPENSSL_cleanse", api.cleanse),
                       bind(lib, "EVP_Digest", api.digest),
                       bind(lib, "EVP_sha256", api.sha256),
                       bind(lib, "EVP_sha512", api.sha512),
                       bind(lib, "EVP_aes_256_gcm", api.aes_256_gcm),
                       bind(lib, "EVP_CIPHER_CTX_new", api.cipher_ctx_new),
                       bind(lib, "EVP_CIPHER_CTX_free", api.cipher_ctx_free),
                       bind(lib, "EVP_CIPHER_CTX_ctrl", api.cipher_ctx_ctrl),
                       bind(lib, "EVP_EncryptInit_ex", api.encrypt_init),
                       bind(lib, "EVP_EncryptUpdate", api.encrypt_update),
                       bind(lib, "EVP_EncryptFinal_ex", api.encrypt_final),
                       bind(lib, "EVP_DecryptInit_ex", api.decrypt_init),
                       bind(lib, "EVP_DecryptUpdate", api.decrypt_update),
                       bind(lib, "EVP_DecryptFinal_ex", api.decrypt_final),
                       bind(lib, "EVP_PKEY_new_raw_public_key", api.pkey_new_raw_public_key),
                       bind(lib, "EVP_PKEY_free", api.pkey_free),
                       bind(lib, "EVP_MD_CTX_new", api.md_ctx_new),
                       bind(lib, "EVP_MD_CTX_free", api.md_ctx_free),
                       bind(lib, "EVP_DigestVerifyInit", api.digest_verify_init),
                       bind(lib, "EVP_DigestVerify", api.digest_verify)}) {
    if (!bound) return bound.error();
  }
  return api;
}

Result<const CryptoApi*> crypto_api() {
  static std::once_flag once;
  static std::optional<Result<CryptoApi>> loaded;
  std::call_once(once, [] { loaded.emplace(load_crypto_api("libcrypto.so.3")); });
  if (!*loaded) return loaded->error();
  return &loaded->value();
}

}  // namespace tolvane::platform
