// Text helpers shared by every module: UTF-8 checks and repair, Unicode white-space trimming.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harbix::text {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every maximal ill-formed subsequence replaced by U+FFFD, as the Unicode standard's
// "substitution of maximal subparts" describes (the same result as most lossy converters).
std::string to_utf8_lossy(std::string_view s);

// `s` as one log line may hold it: read as to_utf8_lossy does, with the control characters
// (U+0000-U+001F, U+007F-U+009F) and the line and paragraph separators written as escapes
// ("\n", "\r", "\t", else "\u{85}"), so a file name cannot end the line or forge the next one.
std::string for_log(std::string_view s);

// Appends the UTF-8 form of code point `cp` (which must be a scalar value).
void append_utf8(std::string& out, char32_t cp);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `s` (valid UTF-8) without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view s);

}  // namespace harbix::text
