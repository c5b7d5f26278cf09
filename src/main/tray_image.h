// The tray image: a dark monochrome drawing on transparency, drawn in code so that no image file
// ships with the program.
#pragma once

#include <vector>

#include "platform/shell.h"

namespace harbix::main {

// 20 x 20 and 40 x 40 for scaled panels.
std::vector<platform::TrayImage> tray_images();

}  // namespace harbix::main
