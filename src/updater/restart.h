// The restart after an update. The executable's path is recorded at start: once the file has
// been replaced, /proc/self/exe names the old, deleted file.
#pragma once

#include <string>

#include "core/result.h"

namespace harbix::updater {

// Reads /proc/self/exe; call once at start, before anything can replace the file.
void record_executable_path();
// The recorded path; empty when it could not be read.
const std::string& executable_path();

// Starts `path` without arguments in a session of its own, not waiting for it. The restart
// itself is the life cycle's (main/life_cycle.h).
Status start_program(const std::string& path);

}  // namespace harbix::updater
