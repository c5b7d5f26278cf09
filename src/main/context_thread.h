// The application context is built on a thread of its own before the windows exist.
#pragma once

#include <functional>

#include "platform/app_context.h"

namespace harbix::main {

// Runs `build` on a thread with an 8 MiB stack and waits for it. Whatever it throws (not only a
// std::exception) ends the process with one line on standard error and exit code 101; a thread
// that cannot be started ends it with a message of its own.
platform::AppContext build_context_on_thread(const std::function<platform::AppContext()>& build);

}  // namespace harbix::main
