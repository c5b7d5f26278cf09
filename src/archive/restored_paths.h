// Paths that undo has just put back. A file restored into a watched folder must not be filed
// again by the watcher: undo marks the path before it moves the file back, and the watcher
// consumes the mark once when it sees the path. A mark that nobody consumes lapses after
// `k_restored_mark_lifetime`, so a later, unrelated file at that path is filed as usual.
//
// The lock is held only inside these calls and takes nothing else, so it may be taken under the
// archive-log lock.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/clock.h"

namespace harbix::archive {

inline constexpr std::chrono::seconds k_restored_mark_lifetime{30};

class RestoredMarks {
 public:
  explicit RestoredMarks(Clock& clock) : m_clock(clock) {}

  // Marks `path` (or renews its mark).
  void mark(const std::string& path);
  // Drops a mark (the restore failed).
  void unmark(const std::string& path);
  // True once for a path marked within the lifetime; the mark is gone afterwards.
  bool take(const std::string& path);

 private:
  Clock& m_clock;
  std::mutex m_mutex;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> m_marks;
};

}  // namespace harbix::archive
