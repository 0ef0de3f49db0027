/*
 * Builds the text a release signature covers and checks an Ed25519 signature against it. The
 * caller's version, file name and file bytes go into one newline-separated message, with the bytes
 * represented by their SHA-256, and the verifier rebuilds that message itself instead of accepting
 * one. Signer and verifier must agree on it byte for byte, the final newline included.
 */
#include "desktop/update_signature.hpp"

#include <memory>

#include "common/encoding.hpp"
#include "platform/crypto_api.hpp"

namespace tolvane {
namespace {

bool is_plain_field(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative and count as below 0x20;
    // the cast lets non-ASCII names through.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Gives an empty string on failure. That can't be mistaken for a digest, as even empty input
// hashes to 64 digits.
std::string sha256_hex(std::span<const unsigned char> bytes) {
  auto crypto = platform::crypto_api();
  if (!crypto) return {};
  auto digest = platform::digest_bytes(**crypto, (*crypto)->sha256(), bytes);
  if (!digest) return {};
  return hex_encode(*digest);
}

}  // namespace

std::string update_file_name(std::string_view download_url) {
  // The query and fragment go first, because a "/" inside them would otherwise be taken for the
  // last separator: "/dl/app.deb?from=a/b" gives "app.deb".
  std::string_view path = download_url.substr(0, download_url.find_first_of("?#"));
  size_t scheme = path.find("://");
  if (scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    size_t slash = path.find('/');
    // Without a slash after the host there is no path, so the result is empty rather than the host
    // name. update_signed_message then refuses it, as it does for a path ending in "/".
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  size_t last = path.rfind('/');
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

Result<std::string> update_signed_message(std::string_view version, std::string_view file_name,
                                          std::span<const unsigned char> bytes) {
  if (!is_plain_field(version)) return make_error("更新版本号为空或含控制字符");
  if (!is_plain_field(file_name)) return make_error("下载地址没有可用的文件名");
  std::string digest = sha256_hex(bytes);
  if (digest.empty()) return make_error("无法计算安装包摘要");
  std::string message(kUpdateSignatureHeader);
  message += '\n';
  message += version;
  message += '\n';
  message += file_name;
  message += '\n';
  message += digest;
  message += '\n';
  return message;
}

Status verify_update_signature(std::span<const unsigned char> key,
                               std::span<const unsigned char> signature, std::string_view version,
                               std::string_view file_name, std::span<const unsigned char> bytes) {
  auto crypto = platform::crypto_api();
  if (!crypto) return make_error("无法校验更新签名: " + crypto.message());
  const platform::CryptoApi& api = **crypto;
  auto message = update_signed_message(version, file_name, bytes);
  if (!message) return message.error();
  // OpenSSL returns null for a key that is not 32 bytes long, which ends in the mismatch error
  // below.
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      api.pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      api.pkey_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(api.md_ctx_new(), api.md_ctx_free);
  const auto* data = reinterpret_cast<const unsigned char*>(message->data());
  if (pkey && ctx &&
      api.digest_verify_init(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      api.digest_verify(ctx.get(), signature.data(), signature.size(), data, message->size()) ==
          1) {
    return {};
  }
  return make_error("签名与安装包不符");
}

}  // namespace tolvane
