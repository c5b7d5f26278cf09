// The events the program's commands emit to every window, with the names the pages listen for.
#pragma once

#include <string_view>

namespace harbix::main::events {

inline constexpr std::string_view kZonesUpdated = "zones-updated";
inline constexpr std::string_view kTransparentModeChanged = "transparent-mode-changed";
inline constexpr std::string_view kThemeChanged = "theme-changed";
inline constexpr std::string_view kKivelOpacityChanged = "kivel-opacity-changed";

}  // namespace harbix::main::events
