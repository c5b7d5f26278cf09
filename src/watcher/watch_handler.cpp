#include "watcher/watch_handler.h"

#include <variant>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/watch_paths.h"
#include "watcher/texts.h"

namespace harbix::watcher {
namespace {

// Within the folder by its text, "/" included.
bool lies_within(const std::string& path, const std::string& folder) {
  return folder == "/" ? path.starts_with('/') : platform::is_within(path, folder);
}

// Ancestors of `path` by its text, nearest first, down to (not including) `stop`'s length.
template <class F>
bool any_folder_above(const std::string& path, std::size_t stop, F&& fn) {
  std::string folder = path;
  for (auto slash = folder.rfind('/'); slash != std::string::npos && slash > stop;
       slash = folder.rfind('/')) {
    folder.resize(slash);
    if (fn(folder)) return true;
  }
  return false;
}

// Whether the path is worth filing now: a regular file (a link is never followed, so a planted
// link cannot carry a private file into the target), not an unfinished one, not one of the
// program's own files, and not a file that undo has just put back. `info` receives what it names.
bool names_file_to_file(WatchHandlerState& state, const std::string& path, FileInfo& info) {
  if (const auto name = archive::last_component(path); name && is_unfinished_name(*name))
    return false;
  if (!state.fs.lstat(path, info) || !info.is_regular()) return false;
  if (state.is_program_data(path)) return false;
  return !state.archive.restored().is_marked(path);
}

}  // namespace

bool is_unfinished_name(std::string_view name) {
  if (name.starts_with('.') || name.starts_with("~$")) return true;
  for (std::string_view end : {".part", ".crdownload", ".download", ".partial"}) {
    if (name.ends_with(end)) return true;
  }
  return false;
}

// The program's own settings and archive log, when a task watches a folder that holds them: each
// save renames a new config.json into place, which must not be filed away. Folders are compared
// by device and inode, since a task may name them through a link or with "/." in the path. The
// folders from the watched one up are looked at once, at the start.
void WatchHandlerState::find_program_data() {
  FileInfo data;
  if (!fs.stat(archive.data_dir().native(), data) || !data.is_directory()) return;
  m_data = data;
  const auto is_data = [&](const std::string& folder) {
    FileInfo info;
    return fs.stat(folder, info) && info.same_file(data);
  };
  m_folder_in_data = is_data(watched_folder) || any_folder_above(watched_folder, 0, is_data);
}

bool WatchHandlerState::is_program_data(const std::string& path) const {
  std::optional<FileInfo> data = m_data;
  if (!data) {
    FileInfo now;
    if (!fs.stat(archive.data_dir().native(), now) || !now.is_directory()) return false;
    data = now;
  } else if (m_folder_in_data) {
    return true;
  }
  const auto is_data = [&](const std::string& folder) {
    FileInfo info;
    return fs.stat(folder, info) && info.same_file(*data);
  };
  // Only the folders below the watched one still need a look; the rest were seen at the start
  // (or, without a data folder then, are looked at now).
  const bool below = m_data && lies_within(path, watched_folder);
  return any_folder_above(path, below ? watched_folder.size() : 0, is_data);
}

std::string WatchHandlerState::spelled(const std::string& path) const {
  if (watch_path == watched_folder || !lies_within(path, watched_folder)) return path;
  std::string below = watched_folder == "/" ? path : path.substr(watched_folder.size());
  std::string out = watch_path;
  if (!below.empty() && !out.empty() && out.back() == '/') below.erase(0, 1);
  out += below;
  return out;
}

namespace {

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
  return archive::file_path(state.archive, state.policy, path, nullptr, state.spelled(path));
}

void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop) {
  // Errors of the notifier are passed over; the watcher itself has logged them.
  const auto* event = std::get_if<platform::WatchEvent>(&notification);
  if (!event) return;
  auto logger = harbix::log::get("watcher");
  // The log's locks are kept from one path of the notification to the next (a filing lets them
  // go before anything that may take long), and let go at its end.
  archive::ArchiveAppender appender(state.archive);
  for (const auto& path : event->paths) {
    if (stop.stop_requested()) return;
    FileInfo seen;
    if (!names_file_to_file(state, path, seen)) continue;
    // Accepted before it is filed: it stays accepted even when the filing fails, unless a newer
    // version took the path meanwhile (an editor's save during the copy), whose own event, soon
    // after, must not pass for a repeat.
    if (!accept(state, path)) continue;
    const std::string shown = state.spelled(path);
    const auto filed = archive::file_path(state.archive, state.policy, path, &appender, shown,
                                          &seen);
    if (!filed) {
      logger->warn(fmt::runtime(texts::kLogFailed), text::for_log(shown),
                   text::for_log(filed.error()));
      if (!still_names(state.fs, path, seen)) forget(state, path);
      continue;
    }
    if (*filed == archive::Filed::already_in_place) continue;
    logger->info(fmt::runtime(texts::kLogFiled), text::for_log(shown));
    state.app.emit_all(texts::kEventFileClassified, platform::kNullPayload);
  }
}

}  // namespace harbix::watcher
