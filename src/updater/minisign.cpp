/*
 * Parses minisign public keys and signature files, each given as Base64 of the whole file text,
 * and checks data against them with libsodium. decode_base64 is used at two layers: once for the
 * outer file text, then again for each key or signature line inside it. verify_signature checks in
 * order: the signature line's key id against the key from read_public_key, then the signature over
 * the data, then the global signature over the signature bytes and the trusted comment. The
 * trusted comment is handed back only after both signatures pass.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include "updater/texts.h"

namespace harbix::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits on '\n' and drops one trailing '\r' from each line, so CRLF text reads like LF text. A
// final newline adds no empty line: "a\nb\n" gives {"a","b"}, which keeps the exact line counts
// checked below valid for files ending in a newline. Empty input gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The function-local static runs sodium_init once, on the first call, and the language makes that
// initialisation thread-safe. A failure is remembered, so every later call fails too.
bool init_sodium() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!init_sodium()) return std::nullopt;
  // This is an upper bound on the decoded size: every 4 characters give at most 3 bytes, plus 3
  // bytes for an unpadded tail. For 8 characters the buffer is 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // The padded variant is tried first. A result counts only when the decoder stopped exactly at
  // the end of the input, so trailing text or wrong padding falls through to the unpadded try and
  // then to nothing.
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, variant) == 0 &&
        end == text.data() + text.size()) {
      out.resize(len);
      return out;
    }
  }
  return std::nullopt;
}

Result<PublicKey> read_public_key(std::string_view configured) {
  auto text = decode_base64(configured);
  if (!text) return fail(std::string(texts::kBadPublicKey));
  const auto lines = lines_of(*text);
  // The key text must be exactly the comment line and the key line. Any further line makes the key
  // unusable.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail(std::string(texts::kBadPublicKey));
  auto raw = decode_base64(lines[1]);
  // A decoded key line is 42 bytes: the two-byte "Ed" tag, an 8-byte key id at offset 2, and the
  // 32-byte Ed25519 key at offset 10.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail(std::string(texts::kBadPublicKey));
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Status verify_signature(const PublicKey& key, std::string_view data,
                        std::string_view signature_base64, std::string* trusted_comment) {
  if (!init_sodium()) return fail(std::string(texts::kBadSignature));
  auto text = decode_base64(signature_base64);
  if (!text) return fail(std::string(texts::kBadSignature));
  const auto lines = lines_of(*text);
  // At least four lines are needed: untrusted comment, signature, trusted comment and global
  // signature. Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail(std::string(texts::kBadSignature));
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The signature line decodes to 74 bytes: a 2-byte algorithm tag, an 8-byte key id, and the
  // 64-byte signature (crypto_sign_BYTES).
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
    return fail(std::string(texts::kBadSignature));
  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail(std::string(texts::kBadSignature));
  // A key id mismatch is reported as its own error, before any cryptographic check.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail(std::string(texts::kOtherKey));
  const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool good;
  // For "ED", the data is first hashed with crypto_generichash at its 64-byte maximum output. The
  // signature is then checked against that digest instead of the raw data.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    good = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data()) == 0;
  } else {
    good = crypto_sign_verify_detached(signature,
                                       reinterpret_cast<const unsigned char*>(data.data()),
                                       data.size(), key.key.data()) == 0;
  }
  if (!good) return fail(std::string(texts::kSignatureMismatch));

  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix. Altering either the comment or the signature therefore fails here.
  std::string covered(sig->data() + 10, crypto_sign_BYTES);
  covered += lines[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()),
                                  covered.size(), key.key.data()) != 0)
    return fail(std::string(texts::kTrustedCommentMismatch));
  if (trusted_comment) *trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  return {};
}

}  // namespace harbix::updater
