#include "watcher/watch_handler.h"

#include <chrono>
#include <ctime>
#include <variant>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "core/json/json.h"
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
// link cannot carry a private file into the target), not an unfinished one nor one in a private
// folder, not one of the program's own files, and not a file that undo has just put back. `info`
// receives what it names.
// A look at the file that the watcher made this recently is used instead of a new one. Filing
// renames whatever the path then names, and one that is gone by then is passed over.
constexpr auto kLookFresh = std::chrono::seconds(1);

bool names_file_to_file(WatchHandlerState& state, const std::string& path, FileInfo& info,
                        const platform::SeenFile* look) {
  if (const auto name = archive::last_component(path); name && is_unfinished_name(*name))
    return false;
  if (passes_private_folder(path, state.watched_folder)) return false;
  if (look && std::chrono::steady_clock::now() - look->at < kLookFresh) {
    info = FileInfo{.type = FileInfo::Type::regular,
                    .size = look->size,
                    .device = look->device,
                    .inode = look->inode,
                    .mtime = {static_cast<std::time_t>(look->mtime_ns / 1'000'000'000),
                              static_cast<long>(look->mtime_ns % 1'000'000'000)}};
  } else if (!state.fs.lstat(path, info) || !info.is_regular()) {
    return false;
  }
  if (state.is_program_data(path)) return false;
  return !state.archive.restored().is_marked(path);
}

}  // namespace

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

bool WatchHandlerState::is_program_data(const std::string& path) {
  // A data folder made since the start is looked for as at the start, once it is there.
  if (!m_data) find_program_data();
  if (!m_data) return false;
  if (m_folder_in_data) return true;
  const auto is_data = [&](const std::string& folder) {
    FileInfo info;
    return fs.stat(folder, info) && info.same_file(*m_data);
  };
  if (!lies_within(path, watched_folder)) return any_folder_above(path, 0, is_data);
  // Only the folders below the watched one still need a look; the rest were seen at the start.
  // A notification's files mostly share their folder: its answer is kept for the next one.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash <= watched_folder.size()) return false;
  const std::string_view parent(path.data(), slash);
  if (m_checked_folder && parent == m_checked_folder->first) return m_checked_folder->second;
  const bool in_data = any_folder_above(path, watched_folder.size(), is_data);
  m_checked_folder.emplace(std::string(parent), in_data);
  return in_data;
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

bool accept(WatchHandlerState& state, const std::string& path, const FileInfo& file) {
  const auto now = state.clock.monotonic();
  std::lock_guard lock(state.recent_mutex);
  return accept_recent_event(state.recent, path, file, now);
}

void on_folder_state(WatchHandlerState& state, const platform::WatchFolderState& change) {
  const bool missing = !change.present;
  if (state.folder_missing.exchange(missing) == missing) return;
  auto logger = harbix::log::get("watcher");
  const std::string shown = text::for_log(state.spelled(change.folder));
  if (missing) {
    logger->warn(fmt::runtime(texts::kLogFolderGone), shown);
  } else {
    logger->info(fmt::runtime(texts::kLogFolderBack), shown);
  }
  announce_status(state, missing);
}

}  // namespace

Result<archive::Filed> file_watched_path(WatchHandlerState& state, const std::string& path) {
  return archive::file_path(state.archive, state.policy, path, nullptr, state.spelled(path));
}

void announce_status(WatchHandlerState& state, bool folder_missing) {
  json::Object payload;
  payload.push_back({"task_id", json::Value::string(state.task_id), {}});
  payload.push_back(
      {"message",
       json::Value::string(folder_missing ? std::string(texts::kWatchPathMissing) + state.watch_path
                                          : std::string()),
       {}});
  state.app.emit_all(texts::kEventWatchTaskStatus,
                     json::write_compact(json::Value::object(std::move(payload))));
}

void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop) {
  if (const auto* change = std::get_if<platform::WatchFolderState>(&notification)) {
    on_folder_state(state, *change);
    return;
  }
  // Errors of the notifier are passed over; the watcher itself has logged them.
  const auto* event = std::get_if<platform::WatchEvent>(&notification);
  if (!event) return;
  auto logger = harbix::log::get("watcher");
  state.forget_checked_folder();
  // The log's locks are kept from one path of the notification to the next (a filing lets them
  // go before anything that may take long), and let go at its end.
  archive::ArchiveAppender appender(state.archive);
  const bool looked = event->seen.size() == event->paths.size();
  const bool log_filings = logger->should_log(spdlog::level::info);
  for (std::size_t i = 0; i < event->paths.size(); ++i) {
    const std::string& path = event->paths[i];
    if (stop.stop_requested()) return;
    FileInfo seen;
    if (!names_file_to_file(state, path, seen, looked ? &event->seen[i] : nullptr)) continue;
    // Accepted before it is filed: it stays accepted even when the filing fails. A newer version
    // that takes the path meanwhile (an editor's save during the copy) is another file, whose own
    // event, soon after, is no repeat.
    if (!accept(state, path, seen)) continue;
    const std::string shown = state.spelled(path);
    const auto filed = archive::file_path(state.archive, state.policy, path, &appender, shown,
                                          &seen);
    if (!filed) {
      // Gone since the watcher's look: passed over like a file gone before its event.
      FileInfo now;
      if (looked && !state.fs.lstat(path, now)) continue;
      logger->warn(fmt::runtime(texts::kLogFailed), text::for_log(shown),
                   text::for_log(filed.error()));
      continue;
    }
    if (*filed == archive::Filed::already_in_place) continue;
    if (log_filings) logger->info(fmt::runtime(texts::kLogFiled), text::for_log(shown));
    state.app.emit_all(texts::kEventFileClassified, platform::kNullPayload);
  }
}

}  // namespace harbix::watcher
