// The restart after an update. The executable's path is read at start and handed on: once the
// file has been replaced, /proc/self/exe names the old, deleted file.
#pragma once

#include <string>

#include "core/result.h"

namespace harbix::updater {

// Reads /proc/self/exe; call once at start, before anything can replace the file. Empty when it
// cannot be read.
std::string read_executable_path();

// Starts `path` without arguments in a session of its own, not waiting for it. The restart
// itself is the life cycle's (main/life_cycle.h).
Status start_program(const std::string& path);

}  // namespace harbix::updater
