// The settings cipher: AES-256-GCM under a key derived from the machine fingerprint.
//
// Enciphered form (ASCII, no line break): "HX1:" then lower-case hexadecimal of
// nonce (12 bytes) | ciphertext (as long as the plaintext) | tag (16 bytes). No additional data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::crypto {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

inline constexpr std::string_view kCipherTag = "HX1:";

// SHA-256 over the fingerprint's bytes followed by the build's 6-byte key suffix.
Key derive_key(std::string_view fingerprint);

// The enciphered form of `plaintext` under a fresh random nonce. Plaintexts beyond 2^36 bytes
// (and a failing random generator) are programming faults: std::length_error / runtime_error
// with the text "aes-gcm encrypt".
std::string encrypt(std::string_view plaintext, const Key& key);

// The plaintext bytes, or nothing for every bad input (tag, length, digits, size,
// authentication). The plaintext is not checked for UTF-8.
std::optional<std::string> decrypt(std::string_view text, const Key& key);

namespace detail {
// encrypt() with a chosen nonce, for known-answer tests only: reusing a nonce under one key
// breaks the cipher.
std::string encrypt_with_nonce(std::string_view plaintext, const Key& key, const Nonce& nonce);
}  // namespace detail

}  // namespace harbix::crypto
