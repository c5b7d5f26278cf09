#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace harbix::text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Length of the well-formed sequence starting at s[i], or 0 when none starts there. On 0,
// `bad` receives the length of the maximal subpart to replace by one U+FFFD.
size_t sequence_length(std::string_view s, size_t i, size_t& bad, char32_t* cp = nullptr) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  // The lead byte: how many bytes follow, the narrower range of the first of them, its own bits.
  // clang-format off
  if      (c >= 0xC2 && c <= 0xDF) { need = 1;            v = c & 0x1F; }
  else if (c == 0xE0)              { need = 2; lo = 0xA0; v = c & 0x0F; }
  else if (c == 0xED)              { need = 2; hi = 0x9F; v = c & 0x0F; }
  else if (c >= 0xE1 && c <= 0xEF) { need = 2;            v = c & 0x0F; }
  else if (c == 0xF0)              { need = 3; lo = 0x90; v = c & 0x07; }
  else if (c == 0xF4)              { need = 3; hi = 0x8F; v = c & 0x07; }
  else if (c >= 0xF1 && c <= 0xF3) { need = 3;            v = c & 0x07; }
  else return 0;
  // clang-format on
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (t < l || t > h) return 0;
    v = (v << 6) | (t & 0x3F);
    bad = k + 1;
  }
  if (cp) *cp = v;
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Plain ASCII, the usual case, eight bytes at a time.
    std::uint64_t word;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & kHighBits) == 0)) {
      i += 8;
      continue;
    }
    size_t bad;
    const size_t n = sequence_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    const size_t n = sequence_length(s, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string for_log(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    char32_t cp = 0;
    const size_t n = sequence_length(s, i, bad, &cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string digits;
      for (char32_t v = cp; v; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
      out += "\\u{";
      out += digits.empty() ? "0" : digits;
      out += '}';
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_white_space(char32_t cp) {
  // clang-format off
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
  // clang-format on
}

std::string_view trim(std::string_view s) {
  // Printable ASCII at both ends, the usual case: a byte below 0x80 is never part of a longer
  // sequence, so each end is a character of its own and no space.
  const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  // Decode forward to find the first non-space, and remember where the last non-space ends.
  size_t first = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t bad;
    char32_t cp = 0;
    size_t n = sequence_length(s, i, bad, &cp);
    if (n == 0) {
      n = bad;
      cp = 0xFFFD;
    }
    if (!is_unicode_white_space(cp)) {
      if (first == s.size()) first = i;
      end = i + n;
    }
    i += n;
  }
  if (first == s.size()) return s.substr(0, 0);
  return s.substr(first, end - first);
}

}  // namespace harbix::text
