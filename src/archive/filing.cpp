#include "archive/filing.h"

#include <cerrno>

#include "archive/archive_log.h"
#include "archive/classify.h"
#include "archive/file_ops.h"
#include "archive/texts.h"
#include "core/text.h"

namespace harbix::archive {
namespace {


constexpr std::chrono::milliseconds kMissingPoll{300};

// Slices of the poll's sleep, between which a quit is noticed.
constexpr std::chrono::milliseconds kCancelCheck{50};

// A missing file gets `wait` to appear (messengers write their files late), unless the archive
// is cancelled first. A path too long for the system can never appear: its error is the answer
// at once.
Status wait_for(const Archive& archive, const std::string& path, std::chrono::milliseconds wait,
                std::string_view missing) {
  Fs& fs = archive.fs();
  Clock& clock = archive.clock();
  FileInfo info;
  Status first = fs.stat(path, info);
  if (first) return first;
  if (first.code() == ENAMETOOLONG) return first;
  const auto deadline = clock.monotonic() + wait;
  for (;;) {
    if (clock.monotonic() >= deadline) return fail(std::string(missing));
    for (auto slept = std::chrono::milliseconds(0); slept < kMissingPoll; slept += kCancelCheck) {
      if (archive.cancelled()) return fail(std::string(texts::kCancelled));
      clock.sleep_for(kCancelCheck);
    }
    if (fs.stat(path, info)) return {};
  }
}

std::string destination_name(std::string_view name, UndecodableName rule) {
  if (text::is_valid_utf8(name)) return std::string(name);
  return rule == UndecodableName::unknown ? std::string(texts::kUnknownName)
                                          : text::to_utf8_lossy(name);
}

}  // namespace

Result<Filed> file_path(Archive& archive, const FilingPolicy& policy, const std::string& path,
                        ArchiveAppender* appender, std::string_view recorded_src,
                        const FileInfo* seen) {
  const std::string src = recorded_src.empty() ? path : std::string(recorded_src);
  // Cut at its NUL, the path would name another file.
  if (archive.cancelled()) return fail(std::string(texts::kCancelled));
  if (path.find('\0') != std::string::npos) return fail(std::string(texts::kNoFileName));
  Fs& fs = archive.fs();
  ArchiveAppender own(archive);
  ArchiveAppender& log = appender ? *appender : own;
  const auto name = last_component(path);
  const auto target_folder = [&] {
    return classify_target_dir(policy.target_root, path, policy.classify, archive.clock());
  };

  // The usual case first (a free name in an existing folder): anything else, a missing source
  // included, fails this rename and is decided below as if it had not been tried.
  if (name && !policy.keep_original) {
    const std::string dest = join_path(target_folder(),
                                       destination_name(*name, policy.undecodable));
    // The entry's size is the file's, read before the rename (which keeps it).
    FileInfo moved;
    const bool known = seen && seen->is_regular();
    if (known) moved = *seen;
    if ((known || fs.stat(path, moved)) && fs.rename_noreplace(path, dest)) {
      (void)log.append(src, dest, "move", policy.source, moved.size);
      return Filed::placed;
    }
  }
  log.release();
  if (policy.missing_wait.count() > 0) {
    Status there = wait_for(archive, path, policy.missing_wait, policy.file_missing);
    if (!there) return std::move(there).take_error();
  }
  if (!name) return fail(std::string(texts::kNoFileName));
  // The date folders are those of a reading after the wait.
  const std::string folder = target_folder();
  const std::string dest_name = destination_name(*name, policy.undecodable);
  const std::string dest = join_path(folder, dest_name);
  if (Status made = fs.create_directories(folder); !made)
    return fail(policy.create_folder_failed, made.error());

  for (int attempt = 1;; ++attempt) {
    std::string chosen = dest;
    Replace replace = Replace::no;
    FileInfo at_dest;
    if (fs.lstat(dest, at_dest)) {
      // The file may already lie where it would go (dragged out of its zone's folder, or a target
      // inside a watched folder): de-duplicating would delete its only copy.
      FileInfo src_info, dest_info;
      if (fs.stat(path, src_info) && fs.stat(dest, dest_info) && src_info.same_file(dest_info))
        return Filed::already_in_place;
      // Only a regular file counts as the filed copy: a link there would leave the archive holding
      // a link once the source is gone.
      FileInfo compared;
      if (at_dest.is_regular() && files_identical(path, dest, fs, &compared)) {
        if (!policy.keep_original) {
          // A newer version saved over the path since the comparison is no duplicate; any other
          // failed removal still counts as done.
          if (fs.remove(path, &compared).code() == kSourceChanged)
            return fail(texts::kCopyFailed, texts::kSourceChangedWhileCompared);
        }
        (void)log.append(src, dest, "dedup", policy.source);
        return Filed::deduplicated;
      }
      switch (policy.conflict) {
        case config::ConflictStrategy::rename: chosen = free_name(fs, folder, dest_name); break;
        case config::ConflictStrategy::overwrite: replace = Replace::yes; break;
        case config::ConflictStrategy::skip: return Filed::skipped;
      }
    }
    const PlaceResult placed = policy.keep_original ? copy_into_place(fs, path, chosen, replace)
                                                    : move_into_place(fs, path, chosen, replace);
    switch (placed.kind) {
      case PlaceResult::Kind::renamed:
      case PlaceResult::Kind::copied:
        (void)log.append(src, chosen, policy.keep_original ? "copy" : "move", policy.source);
        return Filed::placed;
      case PlaceResult::Kind::name_taken:
        if (attempt < policy.max_attempts) continue;
        return fail(texts::kCopyFailed, placed.failure.error());
      case PlaceResult::Kind::copy_failed: return fail(texts::kCopyFailed, placed.failure.error());
      case PlaceResult::Kind::source_changed:
        return fail(texts::kCopyFailed, texts::kSourceChangedWhileCopied);
      case PlaceResult::Kind::remove_failed:
        return fail(texts::kRemoveSourceFailed, placed.failure.error());
    }
  }
}

}  // namespace harbix::archive
