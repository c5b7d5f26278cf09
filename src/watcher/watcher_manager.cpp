#include "watcher/watcher_manager.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "watcher/texts.h"
#include "watcher/watch_handler.h"
#include "watcher/working_files.h"

namespace harbix::watcher {
namespace {

std::optional<std::string> resolved_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

void remove_tasks_with_id(std::vector<config::WatchTask>& tasks, const std::string& id) {
  std::erase_if(tasks, [&](const config::WatchTask& t) { return t.id == id; });
}

}  // namespace

WatcherManager::WatcherManager(archive::Archive& archive) : m_archive(archive) {}

WatcherManager::~WatcherManager() {
  std::map<std::string, Running> watchers;
  {
    std::lock_guard lock(m_watchers_mutex);
    watchers.swap(m_watchers);
  }
  watchers.clear();  // joins each watcher, with no lock held
}

void WatcherManager::stop_running(Running running) {
  if (!running.watcher) return;
  running.watcher.reset();
  if (running.state->folder_missing) announce_status(*running.state, false);
}

Status WatcherManager::start_task(config::WatchTask task, platform::EventSink& app) {
  FileInfo info;
  if (!m_archive.fs().stat(task.watch_path, info))
    return fail(texts::kWatchPathMissing, task.watch_path);
  // Resolved once: the watcher reports paths under this name, whatever a link in the task's
  // spelling points to later (the watcher walks its folder again after a lost event queue). The
  // handler names them under the task's spelling again.
  const std::optional<std::string> folder = resolved_path(task.watch_path);
  if (!folder) return fail(texts::kWatchPathMissing, task.watch_path);

  auto state = std::make_shared<WatchHandlerState>(app, task, m_archive, *folder);
  auto created = platform::FileWatcher::create(
      [state](const platform::WatchNotification& n, std::stop_token stop) {
        on_watch_event(*state, n, stop);
      },
      working_file_watch_rules());
  if (!created) return fail(texts::kCreateWatcherFailed, created.error());
  std::unique_ptr<platform::FileWatcher> watcher = std::move(created).value();
  if (auto registered = watcher->watch_recursive(*folder); !registered) {
    return fail(texts::kRegisterPathFailed, registered.error());
  }

  // The new watcher already watches; the one it replaces is stopped after the locks are released.
  Running replaced;
  {
    std::lock_guard tasks_lock(m_tasks_mutex);
    remove_tasks_with_id(m_tasks, task.id);
    std::string id = task.id;
    m_tasks.push_back(std::move(task));
    std::lock_guard watchers_lock(m_watchers_mutex);
    auto& slot = m_watchers[std::move(id)];
    replaced = std::exchange(slot, Running{std::move(watcher), std::move(state)});
  }
  stop_running(std::move(replaced));
  return {};
}

void WatcherManager::stop_task(const std::string& id) {
  Running stopped;
  {
    std::lock_guard lock(m_watchers_mutex);
    if (auto node = m_watchers.extract(id)) stopped = std::move(node.mapped());
  }
  stop_running(std::move(stopped));
  std::lock_guard lock(m_tasks_mutex);
  remove_tasks_with_id(m_tasks, id);
}

std::vector<config::WatchTask> WatcherManager::running_tasks() const {
  std::lock_guard lock(m_tasks_mutex);
  return m_tasks;
}

}  // namespace harbix::watcher
