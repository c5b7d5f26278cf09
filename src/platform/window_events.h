// The events the framework itself sends to one window, with the names its pages listen for.
// Kept apart from the GTK backend so that the program's list of events can name them.
#pragma once

namespace harbix::platform {

inline constexpr const char* kEventResized = "window:resized";
inline constexpr const char* kEventDragOver = "file-drop:over";
inline constexpr const char* kEventDragLeave = "file-drop:leave";
inline constexpr const char* kEventDrop = "file-drop:drop";

}  // namespace harbix::platform
