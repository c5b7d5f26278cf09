// Helpers shared by the cipher, fingerprint and settings-file tests: an identity source with
// fixed parts, and the edits that damage or re-case an enciphered text.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "crypto/fingerprint.h"

namespace harbix::testing {

struct FakeIdentity : crypto::IdentitySource {
  std::optional<std::string> id;
  std::vector<crypto::HardwareAddress> list;
  std::string host;
  std::optional<std::string> machine_id() const override { return id; }
  std::vector<crypto::HardwareAddress> adapters() const override { return list; }
  std::string host_name() const override { return host; }
};

// One hexadecimal digit at `at` changed to another.
inline std::string flip_digit(std::string text, size_t at) {
  text[at] = text[at] == '0' ? '1' : '0';
  return text;
}

// The digits after the 4-byte tag in upper case.
inline std::string upper_hex(std::string text) {
  for (size_t i = 4; i < text.size(); ++i) {
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  return text;
}

}  // namespace harbix::testing
