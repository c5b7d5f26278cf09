// The restart after an update. The executable's path is recorded at start: once the file has
// been replaced, /proc/self/exe names the old, deleted file.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"
#include "platform/app.h"

namespace harbix::updater {

// Reads /proc/self/exe; call once at start, before anything can replace the file.
void record_executable_path();
// The recorded path; empty when it could not be read.
const std::string& executable_path();

// Starts `path` without arguments, not waiting for it.
Status start_program(const std::string& path);

// The restart after an installation: when `path` is an executable file, the main thread stops
// the program's work (`stop_work`: the watchers, the network), starts `path` and ends the event
// loop with 0. The error, when it cannot be started, leaves everything running.
Status request_restart(platform::App& app, const std::string& path,
                       std::function<void()> stop_work);

}  // namespace harbix::updater
