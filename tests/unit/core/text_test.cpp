/*
 * Tests the UTF-8 helpers: lossy conversion and validation, trimming of Unicode white space,
 * escaping a text onto one log line, and encoding code points.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace harbix::text {
namespace {

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
  bool valid;
};

// Each maximal ill-formed subsequence becomes one U+FFFD, written as the three bytes in r. A
// truncated prefix that could still have been valid is one replacement. Bytes that can never be
// part of a valid sequence, as in the overlong, surrogate and above-U+10FFFF cases, each get their
// own replacement.
TEST(Utf8, LossyReplacesEachMaximalBadSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"ascii", "abc", "abc", true},
      {"chinese and emoji", "文件📁", "文件📁", true},
      {"lone continuation", "a\x80z", "a" + r + "z", false},
      {"truncated three-byte", "\xE6\x96", r, false},
      {"truncated then ascii", "\xE6\x96x", r + "x", false},
      {"overlong two-byte", "\xC0\xAF", r + r, false},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r, false},
      {"surrogate", "\xED\xA0\x80", r + r + r, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, false},
      {"truncated four-byte", "\xF0\x9F\x93", r, false},
      {"bad lead byte", "\xFF", r, false},
      {"empty", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_utf8_lossy(c.input), c.expected);
    EXPECT_EQ(is_valid_utf8(c.input), c.valid);
  }
}

// Only White_Space code points are removed, and only at the two ends.
TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  // clang-format off
  EXPECT_EQ(trim("  abc \t\n"), "abc");
  EXPECT_EQ(trim("\xE3\x80\x80id\xC2\xA0"), "id");  // ideographic space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \r\n "), "");
  EXPECT_EQ(trim("a b"), "a b");
  // Spaces and broken sequences inside stay; one byte at either end is an end of its own.
  EXPECT_EQ(trim("/a\xE3\x80\x80\xFF\xC2 b/"), "/a\xE3\x80\x80\xFF\xC2 b/");
  // A multi-byte space at either end is removed whole.
  EXPECT_EQ(trim("a\xE3\x80\x80"), "a");
  EXPECT_EQ(trim("\xC2\xA0" "a"), "a");
  // DEL is a control, not white space, so it stays.
  EXPECT_EQ(trim("\x7F"), "\x7F");
  // clang-format on
}

TEST(Utf8, ForLogKeepsATextOnOneLine) {
  const struct {
    std::string input, expected;
  } cases[] = {
      // clang-format off
      {"/home/u/收件/报告 v2.pdf", "/home/u/收件/报告 v2.pdf"},
      {"a.pdf\n[watcher] 已归类: /x", "a.pdf\\n[watcher] 已归类: /x"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("a\0b\x1b[31m\x7f", 9), "a\\u{0}b\\u{1b}[31m\\u{7f}"},
      {"next\xC2\x85line\xE2\x80\xA8sep\xE2\x80\xA9par", "next\\u{85}line\\u{2028}sep\\u{2029}par"},
      {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},
      {"back\\slash", "back\\slash"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoice\xE2\x80\xAE" "fdp.exe"},  // not a control character
      // clang-format on
  };
  for (const auto& c : cases) EXPECT_EQ(for_log(c.input), c.expected) << c.input;
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string s;
  // One code point for each UTF-8 length, from one byte to four.
  for (char32_t cp : {U'A', U'\u00E9', U'\u6587', U'\U0001F4C1'}) append_utf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE6\x96\x87\xF0\x9F\x93\x81");
}

}  // namespace
}  // namespace harbix::text
