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

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("  abc \t\n"), "abc");
  EXPECT_EQ(trim("\xE3\x80\x80id\xC2\xA0"), "id");  // ideographic space, no-break space
  EXPECT_EQ(trim("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // zero-width space is not White_Space
  EXPECT_EQ(trim(" \r\n "), "");
  EXPECT_EQ(trim("a b"), "a b");
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string s;
  for (char32_t cp : {U'A', U'\u00E9', U'\u6587', U'\U0001F4C1'}) append_utf8(s, cp);
  EXPECT_EQ(s, "A\xC3\xA9\xE6\x96\x87\xF0\x9F\x93\x81");
}

}  // namespace
}  // namespace harbix::text
