// The program's windows by label.
#pragma once

#include <string_view>

namespace harbix::main::windows {

inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kTheme = "theme";

}  // namespace harbix::main::windows
