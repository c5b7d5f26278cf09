/*
 * Tests the text cipher. derive_key turns a fingerprint string into a 32-byte key. encrypt writes
 * "HX1:" followed by lower-case hex of a 12-byte nonce, the AES-GCM ciphertext and a 16-byte tag.
 * decrypt gives back the plaintext, or nullopt for any malformed, tampered or wrongly keyed text.
 * Known answers pin the exact output, and the digest helpers are checked alongside.
 */
#include "crypto/cipher.h"

#include <gtest/gtest.h>

#include "crypto/digest.h"
#include "crypto_support.h"

namespace harbix::crypto {
namespace {

using testing::flip_digit;
using testing::upper_hex;

// Expected values computed outside this code base (Python hashlib and the `cryptography`
// package's AESGCM), with the build's key suffix "hX7q2M".
constexpr std::string_view kFingerprint =
    "63397b8e7d3c811fa13f36feedd5e3c2870f4a0e85673d92407297cb75e41f2a";
constexpr std::string_view kKeyHex =
    "5a5b0309394d464c40f8d959cbd5c9621b6f539fccc494d03b94cbb753d9a088";
constexpr std::string_view kPlain = "{\n  \"theme\": \"auto\",\n  \"name\": \"文件夹 1 📁\"\n}";
constexpr std::string_view kNonceHex = "000102030405060708090a0b";
constexpr std::string_view kText =
    "HX1:000102030405060708090a0bc1b87c1fa58ff386e4393b2a3139cf0c962eb364f9299b019939dc905d3f2e"
    "b94b065482e0fa573b840b336f1a6aa1c127ea405b27a29efe0f486878ce183134f35c8c";
constexpr std::string_view kEmptyText =
    "HX1:000102030405060708090a0b749ecb4f30b7b7824b7b5c095a3428bb";

// Copies decoded hex into a fixed-size array. The expectation flags bad hex or a length other than
// the array's.
template <class A>
A array_from_hex(std::string_view hex) {
  const auto bytes = from_hex(hex);
  EXPECT_TRUE(bytes && bytes->size() == A{}.size());
  A a{};
  std::copy(bytes->begin(), bytes->end(), a.begin());
  return a;
}

// Every test key comes from the same fixed fingerprint, so it must equal kKeyHex.
Key test_key() { return derive_key(kFingerprint); }

TEST(Cipher, KnownAnswers) {
  EXPECT_EQ(to_hex(std::string_view(reinterpret_cast<const char*>(test_key().data()), 32)),
            kKeyHex);
  const auto nonce = array_from_hex<Nonce>(kNonceHex);
  // encrypt_with_nonce takes the nonce from the caller, which makes the output deterministic and
  // comparable to kText.
  EXPECT_EQ(detail::encrypt_with_nonce(kPlain, test_key(), nonce), kText);
  EXPECT_EQ(decrypt(kText, test_key()), std::optional<std::string>(kPlain));
  EXPECT_EQ(detail::encrypt_with_nonce("", test_key(), nonce), kEmptyText);
  // 60 = 4 for "HX1:" + 2 × (12 nonce bytes + 0 plaintext bytes + 16 tag bytes).
  EXPECT_EQ(kEmptyText.size(), 60u);
  EXPECT_EQ(decrypt(kEmptyText, test_key()), std::optional<std::string>(""));

  // The published GCM test case 15 (AES-256, 96-bit IV, no additional data).
  const auto key = array_from_hex<Key>(
      "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const auto iv = array_from_hex<Nonce>("cafebabefacedbaddecaf888");
  const std::string plain = *from_hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b391aafd255");
  const std::string expected =
      "HX1:cafebabefacedbaddecaf888522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1"
      "aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a5022"
      "70e3cc6c";
  EXPECT_EQ(detail::encrypt_with_nonce(plain, key, iv), expected);
  EXPECT_EQ(decrypt(expected, key), std::optional<std::string>(plain));
}

TEST(Cipher, FreshNonceEveryTime) {
  const std::string a = encrypt(kPlain, test_key());
  const std::string b = encrypt(kPlain, test_key());
  EXPECT_NE(a, b);
  // The length follows the same formula, and the fresh random nonces make the two texts differ.
  EXPECT_EQ(a.size(), 4 + 2 * (12 + kPlain.size() + 16));
  EXPECT_EQ(a.substr(0, 4), "HX1:");
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 4), std::string::npos);
  EXPECT_EQ(decrypt(a, test_key()), std::optional<std::string>(kPlain));
  EXPECT_EQ(decrypt(b, test_key()), std::optional<std::string>(kPlain));
}

TEST(Cipher, DecryptRefusesEveryBadInput) {
  const std::string good(kText);
  // The tag is the last 16 bytes, so its hex starts 32 digits before the end.
  const size_t tag_at = good.size() - 32;
  Key other = test_key();
  other[0] ^= 1;
  struct Case {
    const char* what;
    std::string text;
    Key key;
  };
  // "27 decoded bytes" is one byte short of nonce plus tag. The flips land in the nonce at digit
  // 4, in the ciphertext just after the 24 nonce digits, and in the tag. All three must fail
  // authentication, not just parsing.
  const Case cases[] = {
      {"empty", "", test_key()},
      {"tag only", "HX1:", test_key()},
      {"tag in lower case", "hx1:" + good.substr(4), test_key()},
      {"odd length (59 chars)", std::string(kEmptyText.substr(0, 59)), test_key()},
      {"27 decoded bytes", std::string(kEmptyText.substr(0, 58)), test_key()},
      {"not a hex digit", good.substr(0, 10) + "g" + good.substr(11), test_key()},
      {"blank inside", good.substr(0, 10) + " " + good.substr(11), test_key()},
      {"digit flipped in nonce", flip_digit(good, 4), test_key()},
      {"digit flipped in ciphertext", flip_digit(good, 4 + 24 + 5), test_key()},
      {"digit flipped in tag", flip_digit(good, tag_at + 7), test_key()},
      {"cut short by two digits", good.substr(0, good.size() - 2), test_key()},
      {"trailing line feed", good + "\n", test_key()},
      {"another key", good, other},
  };
  for (const Case& c : cases) EXPECT_EQ(decrypt(c.text, c.key), std::nullopt) << c.what;

  // Upper-case hex digits are still accepted, while the lower-case "hx1:" tag above is refused.
  EXPECT_EQ(decrypt(upper_hex(good), test_key()), std::optional<std::string>(kPlain));
}

TEST(Digest, HexAndSha256) {
  // SHA-256 of empty input gives the standard digest. from_hex accepts either case and refuses odd
  // lengths and non-hex characters, including "0x".
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(std::string_view("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(from_hex("00FFa0"), std::optional<std::string>(std::string("\x00\xff\xa0", 3)));
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("0x"), std::nullopt);
}

}  // namespace
}  // namespace harbix::crypto
