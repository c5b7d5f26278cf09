// The events the program's commands emit to every window, with the names the pages listen for.
#pragma once

#include <string_view>

#include "updater/updater.h"

namespace harbix::main::events {

inline constexpr std::string_view kZonesUpdated = "zones-updated";
inline constexpr std::string_view kTransparentModeChanged = "transparent-mode-changed";
inline constexpr std::string_view kThemeChanged = "theme-changed";
inline constexpr std::string_view kKivelOpacityChanged = "kivel-opacity-changed";
inline constexpr std::string_view kUpdateDownloadProgress = updater::kProgressEvent;
inline constexpr std::string_view kUpdateReadyToInstall = updater::kReadyEvent;

}  // namespace harbix::main::events
