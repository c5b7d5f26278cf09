/*
 * Each command edits AppConfig::watch_tasks inside state.update and calls the WatcherManager only
 * outside that callback. The stored entry is looked up by its id.
 */
#include "main/commands/watch_tasks.h"

#include <algorithm>

#include "main/commands/texts.h"
#include "watcher/watcher_manager.h"

namespace harbix::main {

namespace {

void remove_watch_tasks_with_id(std::vector<config::WatchTask>& tasks, const std::string& id) {
  std::erase_if(tasks, [&](const config::WatchTask& t) { return t.id == id; });
}

}  // namespace

Result<std::vector<config::WatchTask>> get_watch_tasks(config::AppState& state) {
  return state.read([](const config::AppConfig& c) { return c.watch_tasks; });
}

Status upsert_watch_task(platform::App& app, watcher::WatcherManager& watcher,
                         config::AppState& state, config::WatchTask task) {
  // Stopped first, so the watcher of an existing id does not keep running on the old definition
  // while the stored one changes.
  watcher.stop_task(task.id);
  Status saved = state.update([&](config::AppConfig& c) {
    // A task with an existing id replaces that entry and moves to the list's end.
    remove_watch_tasks_with_id(c.watch_tasks, task.id);
    c.watch_tasks.push_back(task);
  });
  if (!saved) return saved;
  // A disabled task is stored but not started; the stop above leaves it stopped.
  if (!task.enabled) return {};
  return watcher.start_task(std::move(task), app);
}

Status toggle_watch_task(platform::App& app, watcher::WatcherManager& watcher,
                         config::AppState& state, const std::string& task_id, bool enabled) {
  // Returns a copy of the changed task so that it can be started after the lock is released.
  auto changed = state.update([&](config::AppConfig& c) -> Result<config::WatchTask> {
    auto it = std::find_if(c.watch_tasks.begin(), c.watch_tasks.end(),
                           [&](const config::WatchTask& t) { return t.id == task_id; });
    // An unknown id answers "任务不存在", with no watcher touched and nothing saved.
    if (it == c.watch_tasks.end()) return fail(std::string(texts::kTaskNotFound));
    it->enabled = enabled;
    return *it;
  });
  if (!changed) return std::move(changed).take_error();
  if (enabled) return watcher.start_task(std::move(changed).value(), app);
  watcher.stop_task(task_id);
  return {};
}

Status remove_watch_task(watcher::WatcherManager& watcher, config::AppState& state,
                         const std::string& task_id) {
  // The watcher is stopped even when the save below fails; the task then stays stored but is not
  // running.
  watcher.stop_task(task_id);
  return state.update(
      [&](config::AppConfig& c) { remove_watch_tasks_with_id(c.watch_tasks, task_id); });
}

}  // namespace harbix::main
