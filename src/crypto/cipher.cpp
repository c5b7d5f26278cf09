/*
 * Seals settings text with AES-256-GCM through OpenSSL's EVP interface and opens it again. encrypt
 * draws a random nonce for encrypt_with_nonce, which writes nonce, ciphertext and GCM tag into one
 * buffer and puts the HX1: marker before its hex form. decrypt checks marker and length, decodes
 * the hex, splits the buffer the same way and gives nothing on any failure, authentication
 * included.
 */
#include "crypto/cipher.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/digest.h"
#include "harbix/build_config.h"

namespace harbix::crypto {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
// EVP takes int lengths; settings records are far smaller, but stay correct for any size.
constexpr size_t kChunk = size_t{1} << 30;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

[[noreturn]] void encrypt_fault() { throw std::runtime_error("aes-gcm encrypt"); }

unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Key derive_key(std::string_view fingerprint) {
  std::string message(fingerprint);
  message.append(build::cipher_key_suffix);
  return sha256(message);
}

namespace detail {

std::string encrypt_with_nonce(std::string_view plaintext, const Key& key, const Nonce& nonce) {
  if (plaintext.size() > kMaxPlaintext) throw std::length_error("aes-gcm encrypt");
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    encrypt_fault();
  }
  // nonce | ciphertext | tag, hex-encoded at the end.
  std::string raw(kNonceSize + plaintext.size() + kTagSize, '\0');
  // Example: a 5-byte plaintext gives a raw buffer of 12 + 5 + 16 = 33 bytes and a text of 4 + 66
  // characters.
  std::copy(nonce.begin(), nonce.end(), raw.begin());
  size_t done = 0;
  // Fed in pieces of at most kChunk bytes because EVP takes int lengths; GCM emits exactly as many
  // bytes as it takes in, and the out != n test holds it to that.
  while (done < plaintext.size()) {
    const size_t n = std::min(kChunk, plaintext.size() - done);
    int out = 0;
    if (EVP_EncryptUpdate(ctx.get(), bytes_of(raw) + kNonceSize + done, &out,
                          bytes_of(plaintext) + done, static_cast<int>(n)) != 1 ||
        static_cast<size_t>(out) != n) {
      encrypt_fault();
    }
    done += n;
  }
  int out = 0;
  // Final must emit nothing for GCM; the 16-byte tag is then written right after the ciphertext,
  // filling the end of raw.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes_of(raw) + kNonceSize + done, &out) != 1 || out != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes_of(raw) + kNonceSize + done) != 1) {
    encrypt_fault();
  }
  std::string text(kCipherTag);
  text += to_hex(raw);
  return text;
}

}  // namespace detail

std::string encrypt(std::string_view plaintext, const Key& key) {
  if (plaintext.size() > kMaxPlaintext) throw std::length_error("aes-gcm encrypt");
  Nonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) encrypt_fault();
  return detail::encrypt_with_nonce(plaintext, key, nonce);
}

std::optional<std::string> decrypt(std::string_view text, const Key& key) {
  // An odd total length is refused early: the 4-character marker is even, so an odd text can never
  // hold whole hex pairs.
  if (text.size() < kCipherTag.size() || text.substr(0, kCipherTag.size()) != kCipherTag ||
      text.size() % 2 != 0) {
    return std::nullopt;
  }
  const std::optional<std::string> raw = from_hex(text.substr(kCipherTag.size()));
  if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;

  const std::string_view all(*raw);
  const std::string_view nonce = all.substr(0, kNonceSize);
  const std::string_view body = all.substr(kNonceSize, all.size() - kNonceSize - kTagSize);
  // Copied into a writable string because the SET_TAG control takes a non-const pointer.
  std::string tag(all.substr(all.size() - kTagSize));

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes_of(nonce)) != 1) {
    return std::nullopt;
  }
  std::string plain(body.size(), '\0');
  size_t done = 0;
  while (done < body.size()) {
    const size_t n = std::min(kChunk, body.size() - done);
    int out = 0;
    if (EVP_DecryptUpdate(ctx.get(), bytes_of(plain) + done, &out, bytes_of(body) + done,
                          static_cast<int>(n)) != 1 ||
        static_cast<size_t>(out) != n) {
      return std::nullopt;
    }
    done += n;
  }
  int out = 0;
  // The expected tag must be set before Final, which compares it; a mismatch fails Final and the
  // bytes already decrypted into plain are dropped with it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          bytes_of(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + done, &out) != 1) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace harbix::crypto
