// The one filing engine: dropped files (move_files) and watched files (the watch tasks) both file
// a path through `file_path` under a policy, which says where, how a conflict is decided, copy or
// move, what the archive records and the texts of the failures that differ between the callers.
//
// One path is filed as: (when the policy waits for missing files) its appearance; its name; its folder by the classify strategy, created with its parents;
// the destination name (a name that is not UTF-8 becomes "unknown" or is read with U+FFFD); when
// something is at the destination: nothing when it is the file itself, de-duplication when it is
// a regular file of identical content (the source removed unless copying; a failed removal still
// counts), else the conflict strategy; then the place (never replacing by accident, file_ops.h)
// and one archive entry. A name taken between the look and the place is decided again, up to the
// policy's limit. A move to a free name in an existing folder is tried first as one rename, which
// never replaces; when it does not succeed, the steps above run as if it had not been tried.
// Once the archive is cancelled (a quit), a path is not begun and a wait for it ends, with
// texts::kCancelled; the file stays where it was.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "config/records.h"
#include "core/result.h"

namespace harbix::archive {

enum class UndecodableName { unknown, replaced };

struct FilingPolicy {
  std::string target_root;
  config::ClassifyStrategy classify = config::ClassifyStrategy::flat;
  config::ConflictStrategy conflict = config::ConflictStrategy::rename;
  bool keep_original = false;  // copy, and leave the source (action "copy")
  std::string_view source;     // the entries' source: "zone" or "watch"
  UndecodableName undecodable = UndecodableName::unknown;
  int max_attempts = 100;
  // How long a missing path gets to appear (polled every 300 ms); zero: no wait, no look.
  std::chrono::milliseconds missing_wait{0};
  std::string_view file_missing;          // the failure when it never appears
  std::string_view create_folder_failed;  // the caller's text, followed by the system's
};

enum class Filed {
  placed,            // moved or copied, and recorded
  deduplicated,      // an identical file was already there, and recorded
  skipped,           // the skip strategy met a different file; nothing recorded
  already_in_place,  // the path is the file at its destination; nothing done or recorded
};

class ArchiveAppender;

// The failure is the user's text. `appender`, when given, records the filing and may keep the
// log's locks for the caller's next filing: it lets them go before waiting for the path or
// anything else that may take long. Without it the filing takes them for itself. The entry
// records `path` as its source, or `recorded_src` when given (a watch task's own spelling of the
// same file). `seen`: what the caller has just read of `path` itself, a regular file, when it
// has; the usual move records its size and does not read the path again.
Result<Filed> file_path(Archive& archive, const FilingPolicy& policy, const std::string& path,
                        ArchiveAppender* appender = nullptr, std::string_view recorded_src = {},
                        const FileInfo* seen = nullptr);

// The filings of one call (move_files), path after path, as file_path files them, with one
// durability point per batch where files move across file systems: such a file is copied
// unflushed and without a name, and set aside; once kBatchFiles files or kBatchBytes bytes are
// set aside, and when the run ends, one sync of each file system they lie on makes them durable
// together (a file of kFlushAloneBytes or more is written out as soon as it is copied, and
// flushed alone: the sync of a file system waits for whatever else is being written there), each
// gets its name (a name taken meanwhile is decided again, as by file_path), the
// names are flushed, and only then is each source removed and its filing recorded, one after
// the other under one hold of the log's locks. A kill at any moment thus leaves every file whole
// at its source or at its target (or both), and at most the one file being recorded filed
// without its record. Once a rename between a source's file system and the target's has failed
// as one across file systems, the run copies from there at once.
class FilingRun {
 public:
  static constexpr std::size_t kBatchFiles = 256;
  static constexpr std::uint64_t kBatchBytes = std::uint64_t{128} << 20;
  static constexpr std::uint64_t kFlushAloneBytes = std::uint64_t{8} << 20;

  FilingRun(Archive& archive, const FilingPolicy& policy);
  // Whatever is still set aside is dropped: those files stay where they were.
  ~FilingRun();
  FilingRun(const FilingRun&) = delete;
  FilingRun& operator=(const FilingRun&) = delete;

  // Files `path` now, or sets it aside until its batch ends.
  void file(const std::string& path);
  // Ends the last batch. The outcome of each path, in the order they were given.
  std::vector<Result<Filed>> finish();

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace harbix::archive
