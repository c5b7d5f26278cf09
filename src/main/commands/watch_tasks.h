// The watch-task commands: they keep the stored list and the running watchers in step. The
// settings lock and the watcher manager's locks are never held together: a watcher is stopped
// before, or started after, the settings change.
#pragma once

#include <string>
#include <vector>

#include "config/app_state.h"
#include "config/records.h"
#include "core/result.h"
#include "platform/app.h"

namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

Result<std::vector<config::WatchTask>> get_watch_tasks(config::AppState& state);
Status upsert_watch_task(platform::App& app, watcher::WatcherManager& watcher,
                         config::AppState& state, config::WatchTask task);
Status toggle_watch_task(platform::App& app, watcher::WatcherManager& watcher,
                         config::AppState& state, const std::string& task_id, bool enabled);
Status remove_watch_task(watcher::WatcherManager& watcher, config::AppState& state,
                         const std::string& task_id);

}  // namespace harbix::main
