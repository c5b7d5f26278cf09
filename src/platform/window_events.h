// The events the framework itself sends to one window, with the names its pages listen for, and
// their payloads. Kept apart from the GTK backend so that the program's list of events can name
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace harbix::platform {

inline constexpr const char* kEventResized = "window:resized";
inline constexpr const char* kEventDragOver = "file-drop:over";
inline constexpr const char* kEventDragLeave = "file-drop:leave";
inline constexpr const char* kEventDrop = "file-drop:drop";

// Where the pointer is over the window, in its logical pixels.
struct DropPosition {
  double x = 0;
  double y = 0;
  json::Value to_json() const;  // {"x","y"}
};

// file-drop:over. The paths go with the drop alone.
struct DragOverPayload {
  DropPosition position;
  json::Value to_json() const;  // {"position"}
};

// file-drop:drop.
struct DropPayload {
  std::vector<std::string> paths;
  DropPosition position;
  json::Value to_json() const;  // {"paths","position"}
};

// window:resized, in physical pixels.
struct ResizedPayload {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  json::Value to_json() const;  // {"width","height"}
};

}  // namespace harbix::platform
