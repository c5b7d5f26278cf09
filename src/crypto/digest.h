// SHA-256 and hexadecimal text, shared by the settings cipher and by every module that names
// something by its digest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte, high half first.
std::string to_hex(std::string_view bytes);
std::string to_hex(const Sha256Digest& digest);

// Two digits per byte, either case; nothing for an odd length or any other character.
std::optional<std::string> from_hex(std::string_view text);

// to_hex(sha256(bytes)): 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace harbix::crypto
