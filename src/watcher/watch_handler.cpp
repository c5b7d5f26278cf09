#include "watcher/watch_handler.h"

#include <variant>

#include "archive/classify.h"
#include "core/log.h"
#include "core/text.h"
#include "watcher/texts.h"

namespace harbix::watcher {
namespace {

// The program's own settings and archive log, when a task watches a folder that holds them: each
// save renames a new config.json into place, which must not be filed away. Folders are compared
// by device and inode, since a task may name them through a link or with "/." in the path.
bool is_program_data(const WatchHandlerState& state, const std::string& path) {
  FileInfo data;
  if (!state.fs.stat(state.archive.data_dir().native(), data) || !data.is_directory()) return false;
  std::string folder = path;
  for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > 0; slash = folder.rfind('/')) {
    folder.resize(slash);
    FileInfo info;
    if (state.fs.stat(folder, info) && info.same_file(data)) return true;
  }
  return false;
}

// Whether the path is worth filing now: a regular file (a link is never followed, so a planted
// link cannot carry a private file into the target), not one of the program's own files or
// temporary copies, and not a file that undo has just put back. `info` receives what it names.
bool names_file_to_file(WatchHandlerState& state, const std::string& path, FileInfo& info) {
  if (!state.fs.lstat(path, info) || !info.is_regular()) return false;
  if (const auto name = archive::last_component(path); name && is_temporary_name(*name)) return false;
  if (is_program_data(state, path)) return false;
  return !state.archive.restored().is_marked(path);
}

bool accept(WatchHandlerState& state, const std::string& path) {
  const auto now = state.clock.monotonic();
  std::lock_guard lock(state.recent_mutex);
  return accept_recent_event(state.recent, path, now);
}

void forget(WatchHandlerState& state, const std::string& path) {
  std::lock_guard lock(state.recent_mutex);
  state.recent.forget(path);
}

}  // namespace

Result<archive::Filed> file_watched_path(WatchHandlerState& state, const std::string& path) {
  return archive::file_path(state.archive, state.policy, path);
}

void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop) {
  // Errors of the notifier are passed over; the watcher itself has logged them.
  const auto* event = std::get_if<platform::WatchEvent>(&notification);
  if (!event) return;
  auto logger = harbix::log::get("watcher");
  for (const auto& path : event->paths) {
    if (stop.stop_requested()) return;
    FileInfo seen;
    if (!names_file_to_file(state, path, seen)) continue;
    // Accepted before it is filed: it stays accepted even when the filing fails, unless a newer
    // version took the path meanwhile (an editor's save during the copy), whose own event, soon
    // after, must not pass for a repeat.
    if (!accept(state, path)) continue;
    const auto filed = file_watched_path(state, path);
    if (!filed) {
      logger->warn(fmt::runtime(texts::kLogFailed), text::for_log(path), text::for_log(filed.error()));
      if (!still_names(state.fs, path, seen)) forget(state, path);
      continue;
    }
    if (*filed == archive::Filed::already_in_place) continue;
    logger->info(fmt::runtime(texts::kLogFiled), text::for_log(path));
    state.app.emit_all(texts::kEventFileClassified, "null");
  }
}

}  // namespace harbix::watcher
