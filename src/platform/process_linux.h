// The program's own process: the executable's path, read at start and handed on (once the file
// has been replaced, /proc/self/exe names the old, deleted file), and a successor started from
// it.
#pragma once

#include <string>

#include "core/result.h"

namespace harbix::platform {

// Reads /proc/self/exe; call once at start, before anything can replace the file. Empty when it
// cannot be read.
std::string read_executable_path();

// Whether `path` names a file this process may start; the error is the system's text.
Status check_startable(const std::string& path);

// Starts `path` without arguments in a session of its own, not waiting for it; the error is the
// system's text.
Status start_program(const std::string& path);

}  // namespace harbix::platform
