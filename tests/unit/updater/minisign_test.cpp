/*
 * Checks read_public_key and verify_signature against real minisign keys and signatures made
 * through KeyPair. The first test verifies both signature forms. The second changes the data, the
 * signer, the trusted comment, the key id and the signature text, and expects a distinct texts::
 * error for each. The last varies the public key's comment to reach every Base64 padding and also
 * refuses malformed key files.
 */
#include <gtest/gtest.h>
#include <set>

#include "harbix/build_config.h"
#include "updater/minisign.h"
#include "updater/texts.h"
#include "updater_support.h"

namespace harbix::updater {
namespace {

using namespace testing;

class MinisignTest : public ::testing::Test {
 protected:
  harbix::testing::TempDir tmp;
  KeyPair ours{tmp.path(), "ours"};
  KeyPair other{tmp.path(), "other"};
  // The explicit length keeps the bytes after the embedded NUL, which a plain char* constructor
  // would drop. The 5000 'p' bytes follow.
  const std::string data = std::string("package bytes \0\x01\xff", 18) + std::string(5000, 'p');
};

TEST_F(MinisignTest, BothSignatureFormsOfTheRealToolVerify) {
  auto key = read_public_key(ours.configured());
  ASSERT_TRUE(key) << key.error();
  for (bool legacy : {false, true}) {
    const std::string sig = ours.sign(data, legacy);
    // Both forms decode to text that contains a line beginning with "R".
    EXPECT_EQ(decode_base64(sig)->find("\nR") != std::string::npos, true);
    auto s = verify_signature(*key, data, sig);
    EXPECT_TRUE(s) << (legacy ? "legacy: " : "prehashed: ") << (s ? "" : s.error());
  }
}

// The error text of a check that must fail ("passed" when it did not).
std::string failure(const Status& s) { return s ? "passed" : s.error(); }

TEST_F(MinisignTest, AnythingChangedFails) {
  auto key = read_public_key(ours.configured()).value();
  const std::string sig = ours.sign(data);
  std::string changed = data;
  // Flips the lowest bit of one byte of the signed data.
  changed[100] ^= 1;
  EXPECT_EQ(failure(verify_signature(key, changed, sig)), texts::kSignatureMismatch);
  // A signature made by another key is told apart by its key id and reported as kOtherKey, not as
  // a mismatch.
  EXPECT_EQ(failure(verify_signature(key, data, other.sign(data))), texts::kOtherKey);

  // The same signature under a rewritten trusted comment.
  std::string file = decode_base64(sig).value();
  // 18 is the length of "\ntrusted comment: ", so the "x" goes at the very start of the comment
  // text.
  const auto at = file.find("\ntrusted comment: ") + 18;
  file.insert(at, "x");
  EXPECT_EQ(failure(verify_signature(key, data, base64(file))), texts::kTrustedCommentMismatch);

  // Another key that claims our key id.
  auto impostor = read_public_key(other.configured()).value();
  // With the key id copied over, the id check passes and only the signature itself fails, giving
  // kSignatureMismatch.
  impostor.key_id = key.key_id;
  EXPECT_EQ(failure(verify_signature(impostor, data, sig)), texts::kSignatureMismatch);

  // Empty text, characters outside Base64, a four-line file and half a signature are all reported
  // as kBadSignature.
  for (const std::string& junk : {std::string(""), std::string("not base64!"),
                                  base64("a\nb\nc\nd\n"), sig.substr(0, sig.size() / 2)})
    EXPECT_EQ(failure(verify_signature(key, data, junk)), texts::kBadSignature) << junk;
}

TEST_F(MinisignTest, PublicKeysWithAndWithoutAColonInTheComment) {
  // minisign writes "… public key ID", the ID in hex without leading zeros, so the file's length
  // varies by key. One and two characters more in the comment give all three Base64 paddings.
  const std::string file = read_text(ours.pub());
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  std::string with_colon = file;
  // Puts ':' right after "key", turning "key " into "key: ".
  with_colon.insert(file.find("key ") + 3, ":");
  std::string longer = with_colon;
  // Adds a space at the end of the comment line, one character more again.
  longer.insert(with_colon.find('\n'), " ");
  std::set<size_t> paddings;
  for (const std::string& text : {file, with_colon, longer}) {
    std::string unpadded = base64(text);
    while (unpadded.ends_with('=')) unpadded.pop_back();
    // Unpadded Base64 of n bytes has (4n+2)/3 characters; for n = 10 that is 42/3 = 14.
    EXPECT_EQ(unpadded.size(), (text.size() * 4 + 2) / 3);
    // The three texts have lengths n, n+1 and n+2, so together they cover every remainder mod 3
    // and all three paddings of 0, 1 and 2.
    paddings.insert(base64(text).size() - unpadded.size());
    for (const auto& configured : {base64(text), unpadded}) {
      auto key = read_public_key(configured);
      ASSERT_TRUE(key) << configured;
      EXPECT_TRUE(verify_signature(*key, data, ours.sign(data)));
    }
  }
  EXPECT_EQ(paddings, (std::set<size_t>{0, 1, 2}));
  // The key configured for the build must also parse.
  EXPECT_TRUE(read_public_key(std::string(build::updater_public_key)));
  // Refused: empty input, a comment line alone, a first line that is not an untrusted comment, and
  // a key line cut short by 5 characters.
  for (const std::string& bad : {std::string(""), base64("untrusted comment: x\n"),
                                 base64("comment\n" + file.substr(file.find('\n') + 1)),
                                 base64(file.substr(0, file.size() - 5) + "\n")})
    EXPECT_FALSE(read_public_key(bad)) << bad;
}

}  // namespace
}  // namespace harbix::updater
