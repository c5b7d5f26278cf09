// The handler of a running watch task: files every file that its watcher reports as created or
// renamed into the watched folder, under the task's target root by its classify strategy.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "archive/archive.h"
#include "archive/filing.h"
#include "config/records.h"
#include "core/clock.h"
#include "core/fs.h"
#include "core/result.h"
#include "platform/app.h"
#include "platform/file_watcher.h"
#include "watcher/recent_events.h"
#include "watcher/texts.h"
#include "watcher/working_files.h"

namespace harbix::watcher {

// Captured when a task starts and shared by all of its notifications.
struct WatchHandlerState {
  // `watched_folder` is the folder as the watcher names it (the task's `watch_path` resolved);
  // empty: the `watch_path` itself. Entries, log lines and events name every file under the
  // task's own spelling.
  WatchHandlerState(platform::EventSink& app, const config::WatchTask& task,
                    archive::Archive& archive, std::string watched_folder = {})
      : app(app),
        policy{.target_root = task.target_root,
               .classify = task.classify_strategy,
               // A watch task never replaces and never skips: a taken name gets a free variant.
               .conflict = config::ConflictStrategy::rename,
               .keep_original = task.keep_original,
               .source = "watch",
               .undecodable = archive::UndecodableName::replaced,
               // The notifier reports paths that exist: no wait, so no text for a missing one.
               .file_missing = {},
               .create_folder_failed = texts::kCreateFolderFailed},
        archive(archive),
        clock(archive.clock()),
        fs(archive.fs()),
        task_id(task.id),
        watch_path(task.watch_path),
        watched_folder(watched_folder.empty() ? task.watch_path : std::move(watched_folder)) {
    find_program_data();
  }

  // `path`, reported under the watched folder, under the task's own spelling.
  std::string spelled(const std::string& path) const;
  // Whether `path` lies in the program's own data folder.
  bool is_program_data(const std::string& path);
  // A folder looked at for is_program_data may have changed since: look again.
  void forget_checked_folder() { m_checked_folder.reset(); }

  platform::EventSink& app;
  const archive::FilingPolicy policy;
  archive::Archive& archive;
  Clock& clock;
  Fs& fs;
  const std::string task_id;
  const std::string watch_path;
  const std::string watched_folder;

  // The watched folder itself is gone, as the watcher said last (set on the filer's thread).
  std::atomic<bool> folder_missing = false;

  std::mutex recent_mutex;  // held only for the look-up, the store and the prune
  RecentEvents recent;

 private:
  void find_program_data();

  // The data folder, read at the start; when it did not exist then, it is looked for per file.
  std::optional<FileInfo> m_data;
  // The watched folder is the data folder or lies in it.
  bool m_folder_in_data = false;
  // The last folder below the watched one that was looked at, and whether it is in the data folder.
  std::optional<std::pair<std::string, bool>> m_checked_folder;
};

// Handles one notification: errors are passed over; each path of a creation or of a rename's new
// name is filed, logged and announced with `file-classified`; the watched folder's going and
// coming back is logged and announced with `watch-task-status`. Between paths it gives up when
// `stop` is requested.
void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop = {});

// Announces the task's card message: kWatchPathMissing with its watch_path, or none.
void announce_status(WatchHandlerState& state, bool folder_missing);

// Files one path that names a regular file (no recent-event check) under the task's policy; a
// failure carries its text.
Result<archive::Filed> file_watched_path(WatchHandlerState& state, const std::string& path);

}  // namespace harbix::watcher
