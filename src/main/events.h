// Every event the native side sends to the windows, with the names the pages listen for: the
// ones the commands' bodies emit (their table rows name them), and the ones other native parts
// raise on their own.
#pragma once

#include <string_view>

#include "platform/window_events.h"
#include "updater/updater.h"
#include "watcher/texts.h"

namespace harbix::main::events {

// Emitted by commands' bodies.
inline constexpr std::string_view kZonesUpdated = "zones-updated";
inline constexpr std::string_view kTransparentModeChanged = "transparent-mode-changed";
inline constexpr std::string_view kThemeChanged = "theme-changed";
inline constexpr std::string_view kKivelOpacityChanged = "kivel-opacity-changed";
inline constexpr std::string_view kUpdateDownloadProgress = updater::kProgressEvent;
inline constexpr std::string_view kUpdateReadyToInstall = updater::kReadyEvent;

// Raised by other native parts.
inline constexpr std::string_view kFileClassified = watcher::texts::kEventFileClassified;
inline constexpr std::string_view kWatchTaskStatus = watcher::texts::kEventWatchTaskStatus;
inline constexpr std::string_view kWindowResized = platform::kEventResized;
inline constexpr std::string_view kFileDragOver = platform::kEventDragOver;
inline constexpr std::string_view kFileDragLeave = platform::kEventDragLeave;
inline constexpr std::string_view kFileDrop = platform::kEventDrop;

struct NativeEvent {
  std::string_view name;
  std::string_view raised_by;
};

// The events that reach the pages without a command's body emitting them: a watch task's
// filing and its folder's going and coming back, the updater's download (on behalf of install_update) and the window's own changes
// and file drags.
inline constexpr NativeEvent kNativeEvents[] = {
    {kFileClassified, "watcher"},
    {kWatchTaskStatus, "watcher"},
    {kUpdateDownloadProgress, "updater"},
    {kUpdateReadyToInstall, "updater"},
    {kWindowResized, "window"},
    {kFileDragOver, "drop"},
    {kFileDragLeave, "drop"},
    {kFileDrop, "drop"},
};

}  // namespace harbix::main::events
