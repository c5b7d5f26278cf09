// WatcherManager: the running watch tasks, one recursive file watcher each. It persists nothing;
// which tasks exist and which are enabled lives in the settings.
//
// Locks: `tasks` and `watchers` are separate. start_task takes `tasks` and, inside it,
// `watchers`; stop_task takes `watchers` and releases it before it takes `tasks`. A watcher
// that is replaced or stopped is joined only after both locks are released, so a long filing
// never holds up another start or stop.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/records.h"
#include "core/result.h"
#include "platform/app.h"
#include "platform/file_watcher.h"
#include "watcher/watch_handler.h"

namespace harbix::watcher {

class WatcherManager {
 public:
  // The tasks file into `archive` and take its clock (the recent-event window, the date folders)
  // and file system; it must outlive the manager.
  explicit WatcherManager(archive::Archive& archive);
  WatcherManager(const WatcherManager&) = delete;
  WatcherManager& operator=(const WatcherManager&) = delete;
  ~WatcherManager();  // stops every task

  // Starts `task`, replacing a running task of the same id; `app` receives `file-classified` and
  // must outlive the task. A failure ("监听目录不存在: ...", "创建监听器失败: ...",
  // "注册监听路径失败: ...") changes nothing.
  Status start_task(config::WatchTask task, platform::EventSink& app);

  // Stops the task `id` and waits until its filing has ended; an id that is not running is
  // ignored. Never call it from a task's own handler. While its folder was missing, the task's
  // card message is cleared.
  void stop_task(const std::string& id);

  // The running tasks, as started, in the order of their last start.
  std::vector<config::WatchTask> running_tasks() const;

 private:
  archive::Archive& m_archive;

  mutable std::mutex m_tasks_mutex;
  std::vector<config::WatchTask> m_tasks;

  struct Running {
    std::unique_ptr<platform::FileWatcher> watcher;
    std::shared_ptr<WatchHandlerState> state;
  };
  // Stops the watcher, with no lock held; a card that said its folder was missing is cleared.
  static void stop_running(Running running);

  std::mutex m_watchers_mutex;
  std::map<std::string, Running> m_watchers;
};

}  // namespace harbix::watcher
