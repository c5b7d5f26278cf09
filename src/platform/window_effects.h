// Window styling of the desktop window manager: a dark backdrop for a rebuilt settings window and
// rounded corners. X11 window managers offer neither, so both do nothing here; the page's CSS
// draws the corners and the shadow.
#pragma once

#include "platform/app.h"

namespace harbix::platform {

inline void apply_corner_preference(Window& /*window*/) {}

inline void apply_window_effects(Window& window) { apply_corner_preference(window); }

}  // namespace harbix::platform
