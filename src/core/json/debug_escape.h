// Which characters the reference reader shows as \u{...} when it quotes a text in a message:
// the non-printable ones and the grapheme extenders, by its own tables.
#pragma once

#include <string>
#include <string_view>

namespace harbix::json {

bool debug_escaped(char32_t cp);

// `s` (valid UTF-8) in double quotes, escaped as the reference reader quotes a text.
std::string debug_quoted(std::string_view s);

}  // namespace harbix::json
