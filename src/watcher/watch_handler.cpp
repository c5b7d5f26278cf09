#include "watcher/watch_handler.h"

#include <variant>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "archive/file_ops.h"
#include "core/log.h"
#include "core/system_error.h"
#include "core/text.h"
#include "watcher/texts.h"

namespace harbix::watcher {
namespace {

// A name taken again between choosing a free name and placing the file is chosen anew; this
// bounds the retries of a folder that someone keeps filling.
constexpr int max_place_attempts = 100;

std::string with_system_text(std::string_view prefix, int error) {
  std::string text(prefix);
  text += system_error_text(error);
  return text;
}

// The program's own settings and archive log, when a task watches a folder that holds them: each
// save renames a new config.json into place, which must not be filed away.
bool is_program_data(const WatchHandlerState& state, const std::string& path) {
  const std::string& dir = state.archive.data_dir().native();
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Whether the path is worth filing now: a regular file (a link is never followed, so a planted
// link cannot carry a private file into the target), not one of the program's own files or
// temporary copies, and not a file that undo has just put back.
bool names_file_to_file(WatchHandlerState& state, const std::string& path) {
  FileInfo info;
  if (state.fs.lstat(path, info) != 0 || !info.is_regular()) return false;
  if (const auto name = archive::last_component(path); name && is_temporary_name(*name)) return false;
  if (is_program_data(state, path)) return false;
  return !state.archive.restored().take(path);
}

bool accept(WatchHandlerState& state, const std::string& path) {
  const auto now = state.clock.monotonic();
  std::lock_guard lock(state.recent_mutex);
  return accept_recent_event(state.recent, path, now);
}

}  // namespace

Result<Filing> file_watched_path(WatchHandlerState& state, const std::string& path) {
  Fs& fs = state.fs;
  const std::string folder =
      archive::classify_target_dir(state.target_root, path, state.classify_strategy, state.clock);
  if (const int e = fs.create_directories(folder)) return fail(with_system_text(texts::create_folder_failed, e));
  const auto name = archive::last_component(path);
  if (!name) return fail(std::string(texts::no_file_name));

  FileInfo source, existing;
  std::string dest = archive::join_path(folder, *name);
  if (fs.lstat(path, source) == 0 && fs.stat(dest, existing) == 0) {
    // The file already lies where it would go (the target root is inside the watched folder):
    // de-duplicating would delete its only copy and a free name would be reported again.
    if (existing.same_file(source)) return Filing::left_alone;
    if (fs.lstat(dest, existing) == 0 && existing.is_regular() && archive::files_identical(path, dest, fs)) {
      if (!state.keep_original) fs.remove(path);  // a failed removal still counts as filed
      archive::append_archive_entry(state.archive, path, dest, "dedup", "watch");
      return Filing::filed;
    }
  }

  // A watch task never replaces and never skips: a taken name gets the first free variant.
  const std::string dest_name = text::to_utf8_lossy(*name);
  dest = archive::join_path(folder, dest_name);
  for (int attempt = 1;; ++attempt) {
    if (fs.lstat(dest, existing) == 0) dest = archive::free_name(fs, folder, dest_name);
    const archive::PlaceResult placed =
        state.keep_original ? archive::copy_into_place(fs, path, dest, archive::Replace::no)
                            : archive::move_into_place(fs, path, dest, archive::Replace::no);
    if (placed.done()) break;
    switch (placed.kind) {
      case archive::PlaceResult::Kind::name_taken:
        if (attempt < max_place_attempts) continue;
        return fail(with_system_text(texts::copy_failed, placed.error));
      case archive::PlaceResult::Kind::remove_failed:
        return fail(with_system_text(texts::remove_source_failed, placed.error));
      default:
        return fail(with_system_text(texts::copy_failed, placed.error));
    }
  }
  archive::append_archive_entry(state.archive, path, dest, state.keep_original ? "copy" : "move", "watch");
  return Filing::filed;
}

void on_watch_event(WatchHandlerState& state, const platform::WatchNotification& notification,
                    std::stop_token stop) {
  // Errors of the notifier are passed over; the watcher itself has logged them.
  const auto* event = std::get_if<platform::WatchEvent>(&notification);
  if (!event) return;
  auto logger = harbix::log::get("watcher");
  for (const auto& path : event->paths) {
    if (stop.stop_requested()) return;
    if (!names_file_to_file(state, path)) continue;
    // Accepted before it is filed: it stays accepted even when the filing fails.
    if (!accept(state, path)) continue;
    const auto filed = file_watched_path(state, path);
    if (!filed) {
      logger->warn(fmt::runtime(texts::log_failed), text::to_utf8_lossy(path), filed.error());
      continue;
    }
    if (*filed == Filing::left_alone) continue;
    logger->info(fmt::runtime(texts::log_filed), text::to_utf8_lossy(path));
    state.app.emit_all(texts::event_file_classified, "null");
  }
}

}  // namespace harbix::watcher
