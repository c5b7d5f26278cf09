// minisign signatures, checked with libsodium: the key id must match, the signature is Ed25519
// over the data ("Ed") or over its BLAKE2b-512 digest ("ED"), and the global signature covers
// the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace harbix::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key in the configured form: Base64 (padded or not) of the key file's text, an
// "untrusted comment:" line and the Base64 key line (the comment may end "key: ID" or "key ID").
Result<PublicKey> read_public_key(std::string_view configured);

// Checks `data` against a signature file's text given as Base64. The error says what failed.
// `trusted_comment`, when given, receives the comment the global signature covers.
Status verify_signature(const PublicKey& key, std::string_view data,
                        std::string_view signature_base64, std::string* trusted_comment = nullptr);

// Base64 in the standard alphabet, with or without padding; nothing when unreadable.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace harbix::updater
