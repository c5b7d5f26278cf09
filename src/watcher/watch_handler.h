// The handler of a running watch task: files every file that its watcher reports as created or
// renamed into the watched folder, under the task's target root by its classify strategy.
#pragma once

#include <mutex>
#include <stop_token>
#include <string>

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

namespace harbix::watcher {

// Captured when a task starts and shared by all of its notifications.
struct WatchHandlerState {
  WatchHandlerState(platform::EventSink& app, const config::WatchTask& task, archive::Archive& archive)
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
        fs(archive.fs()) {}

  platform::EventSink& app;
  const archive::FilingPolicy policy;
  archive::Archive& archive;
  Clock& clock;
  Fs& fs;

  std::mutex recent_mutex;  // held only for the look-up, the store and the prune
  RecentEvents recent;
};

// Handles one notification: errors are passed over; each path of a creation or of a rename's new
// name is filed, logged and announced with `file-classified`. Between paths it gives up when
// `stop` is requested.
void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop = {});

// Files one path that names a regular file (no recent-event check) under the task's policy; a
// failure carries its text.
Result<archive::Filed> file_watched_path(WatchHandlerState& state, const std::string& path);

}  // namespace harbix::watcher
