/*
 * Encrypts secrets with AES-256-GCM under a random key kept in a file of the data folder, and
 * decrypts them again. protect_secret loads that key, creating it on first use, and returns a
 * marker followed by the base64 of nonce, ciphertext and tag. open_secret reverses this without
 * ever creating a key, and passes text that lacks the marker through unchanged. The name given
 * when sealing is authenticated along with the text, so opening needs the same name. Calls share
 * no key in memory; the key file is read anew when one is needed.
 */
#include "core/secret_box.hpp"

#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "common/encoding.hpp"
#include "platform/crypto_api.hpp"
#include "platform/key_file.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using platform::CryptoApi;

// These sizes fix the layout of stored values; changing one makes values sealed earlier impossible
// to open.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Keeps sealed values of this application apart from anything else the key might ever touch.
constexpr std::string_view kAadContext = "tolvane secret at rest\n";

// Only made once libcrypto is loaded, so the wipe on the way out always has its function.
struct SecretKey {
  std::array<unsigned char, kKeySize> bytes{};
  SecretKey() = default;
  SecretKey(const SecretKey&) = default;
  SecretKey& operator=(const SecretKey&) = default;
  // Each copy wipes its own bytes. The declared copy constructor leaves no move constructor, so a
  // move copies and the source is wiped by its own destructor.
  ~SecretKey() {
    if (auto crypto = platform::crypto_api()) (*crypto)->cleanse(bytes.data(), bytes.size());
  }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;

Error key_file_error(const fs::path& path, std::string_view what) {
  return make_error("the secret key file " + path.string() + " " + std::string(what));
}

// `missing` tells the caller that creating the file is the right answer.
Result<SecretKey> read_key_file(const fs::path& path, bool& missing) {
  SecretKey key;
  auto read = platform::read_key_file(path, key.bytes);
  // A missing file is still returned as an error, so callers that treat it differently must look
  // at this flag too.
  missing = read && *read == platform::KeyFileRead::Missing;
  if (!read) return key_file_error(path, read.message());
  if (missing) return key_file_error(path, "cannot be opened: No such file or directory");
  return key;
}

Result<SecretKey> create_key_file(const CryptoApi& crypto, const fs::path& path) {
  SecretKey key;
  if (crypto.rand_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return key_file_error(path, "cannot be written");
  }
  auto created = platform::create_key_file(path, key.bytes);
  if (!created) return key_file_error(path, created.message());
  // If this call did not create the file, the key just drawn is discarded and the one on disk is
  // read, so what is sealed now can be opened later.
  if (*created == platform::KeyFileCreated::Created) return key;
  bool missing = false;
  return read_key_file(path, missing);
}

Result<SecretKey> load_or_create_key(const CryptoApi& crypto, const fs::path& data_dir) {
  fs::path path = data_dir / kSecretKeyFileName;
  bool missing = false;
  auto key = read_key_file(path, missing);
  // A key file that exists but cannot be used stays an error: replacing it would make everything
  // sealed under the old key unreadable.
  if (!key && missing) return create_key_file(crypto, path);
  return key;
}

// None when no key file exists; an error when one is there but cannot be used.
Result<std::optional<SecretKey>> load_existing_key(const fs::path& data_dir) {
  bool missing = false;
  auto key = read_key_file(data_dir / kSecretKeyFileName, missing);
  // No key is created here, because a new one could not open anything sealed before.
  if (!key && missing) return std::optional<SecretKey>();
  if (!key) return key.error();
  return std::optional<SecretKey>(std::move(key).value());
}

// GCM authenticates this text without storing it, so the opener has to rebuild it. A sealed value
// copied under another name therefore fails its tag check.
std::string aad_for(std::string_view name) {
  std::string aad(kAadContext);
  aad.append(name);
  return aad;
}

Result<std::string> seal(const CryptoApi& crypto, const SecretKey& key, std::string_view name,
                         std::string_view clear) {
  // OpenSSL takes lengths as int. Leaving room for 12 + 16 bytes allows at most 2,147,483,619
  // bytes of clear text.
  if (clear.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return make_error("the secret is too large to protect");
  }
  const std::string aad = aad_for(name);
  // For a 5-byte secret the nonce starts at 0, the body at 12 and the tag at 17: 33 bytes in all,
  // 44 characters in base64.
  std::vector<unsigned char> sealed(kNonceSize + clear.size() + kTagSize);
  unsigned char* nonce = sealed.data();
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + clear.size();
  CipherContext ctx(crypto.cipher_ctx_new(), crypto.cipher_ctx_free);
  std::array<unsigned char, 16> tail{};  // GCM finishes without output; a buffer all the same
  int len = 0;
  // The order matters: the nonce length is set before key and nonce go in, the additional data is
  // fed with a null output before the body, and the tag can be fetched once encrypt_final is done.
  // The nonce is drawn anew for each call, since repeating one under the same key breaks GCM.
  bool ok =
      ctx && crypto.rand_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
      crypto.encrypt_init(ctx.get(), crypto.aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                             nullptr) == 1 &&
      crypto.encrypt_init(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      crypto.encrypt_update(ctx.get(), nullptr, &len,
                            reinterpret_cast<const unsigned char*>(aad.data()),
                            static_cast<int>(aad.size())) == 1 &&
      (clear.empty() || crypto.encrypt_update(ctx.get(), body, &len,
                                              reinterpret_cast<const unsigned char*>(clear.data()),
                                              static_cast<int>(clear.size())) == 1) &&
      crypto.encrypt_final(ctx.get(), tail.data(), &len) == 1 &&
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) {
    crypto.cleanse(sealed.data(), sealed.size());
    return make_error("the secret could not be protected");
  }
  return std::string(kSecretMarker) + base64_encode(sealed);
}

std::optional<std::string> open_sealed(const CryptoApi& crypto, const SecretKey& key,
                                       std::string_view name, std::string_view encoded) {
  auto sealed = base64_decode(encoded);
  // Exactly 28 bytes is an empty secret; anything shorter cannot hold nonce and tag, and would
  // wrap the unsigned subtraction below.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::string aad = aad_for(name);
  unsigned char* nonce = sealed->data();
  unsigned char* body = nonce + kNonceSize;
  const std::size_t body_size = sealed->size() - kNonceSize - kTagSize;
  unsigned char* tag = body + body_size;
  std::string clear(body_size, '\0');
  CipherContext ctx(crypto.cipher_ctx_new(), crypto.cipher_ctx_free);
  std::array<unsigned char, 16> tail{};  // GCM finishes without output; a buffer all the same
  int len = 0;
  // The body is decrypted before it is verified; decrypt_final checks the tag set just before it
  // and fails for a wrong key, another name or changed bytes.
  bool ok =
      ctx && crypto.decrypt_init(ctx.get(), crypto.aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                             nullptr) == 1 &&
      crypto.decrypt_init(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      crypto.decrypt_update(ctx.get(), nullptr, &len,
                            reinterpret_cast<const unsigned char*>(aad.data()),
                            static_cast<int>(aad.size())) == 1 &&
      (body_size == 0 ||
       crypto.decrypt_update(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len, body,
                             static_cast<int>(body_size)) == 1) &&
      crypto.cipher_ctx_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) ==
          1 &&
      crypto.decrypt_final(ctx.get(), tail.data(), &len) == 1;
  if (!ok) {
    // Never hand out bytes that failed authentication.
    crypto.cleanse(clear.data(), clear.size());
    return std::nullopt;
  }
  return clear;
}

}  // namespace

bool is_protected_form(std::string_view stored) {
  return stored.starts_with(kSecretMarker);
}

Result<std::string> protect_secret(const fs::path& data_dir, std::string_view name,
                                   std::string_view clear) {
  auto crypto = platform::crypto_api();
  if (!crypto) return make_error("the secret could not be protected: " + crypto.message());
  auto key = load_or_create_key(**crypto, data_dir);
  if (!key) return key.error();
  return seal(**crypto, *key, name, clear);
}

std::optional<std::string> reveal_secret(const fs::path& data_dir, std::string_view name,
                                         std::string_view stored) {
  auto opened = open_secret(data_dir, name, stored);
  if (!opened) return std::nullopt;
  return std::move(opened).value();
}

Result<std::optional<std::string>> open_secret(const fs::path& data_dir, std::string_view name,
                                               std::string_view stored) {
  // Tested first, so clear values are returned even when libcrypto or the key file is unavailable.
  if (!is_protected_form(stored)) return std::optional<std::string>(std::string(stored));
  auto crypto = platform::crypto_api();
  if (!crypto) return make_error("the secret could not be opened: " + crypto.message());
  auto key = load_existing_key(data_dir);
  if (!key) return key.error();
  if (!key->has_value()) return std::optional<std::string>();
  return open_sealed(**crypto, **key, name, stored.substr(kSecretMarker.size()));
}

}  // namespace tolvane
