// Files that undo has just put back. A file restored into a watched folder must not be filed
// again by a watcher: undo marks its place before it moves the file back, and every watcher that
// sees a file at a marked place leaves it alone. A mark lapses after `kRestoredMarkLifetime`,
// so a later, unrelated file at that place is filed as usual.
//
// A place is a folder, by device and inode, and a name in it: watch tasks name folders through
// links, with "/." or overlapping each other, and across file systems the restored file is a new
// inode that exists only once the copy is done, too late to be marked before it appears.
//
// The lock is held only inside these calls and takes nothing else, so it may be taken under the
// archive-log lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/clock.h"
#include "core/fs.h"

namespace harbix::archive {

inline constexpr std::chrono::seconds kRestoredMarkLifetime{30};

class RestoredMarks {
 public:
  RestoredMarks(Fs& fs, Clock& clock) : m_fs(fs), m_clock(clock) {}

  // Marks the place of `path` (or renews its mark); its folder must exist.
  void mark(const std::string& path);
  // Drops a mark (the restore failed).
  void unmark(const std::string& path);
  // True while the place of `path` is marked, under any name of its folder.
  bool is_marked(const std::string& path);

 private:
  using Place = std::tuple<std::uint64_t, std::uint64_t, std::string>;  // device, inode, name
  std::optional<Place> place_of(const std::string& path);

  Fs& m_fs;
  Clock& m_clock;
  std::mutex m_mutex;
  std::map<Place, std::chrono::steady_clock::time_point> m_marks;
};

}  // namespace harbix::archive
