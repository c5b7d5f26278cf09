// Paths that undo has just put back. A file restored into a watched folder must not be filed
// again by the watcher: undo marks the path before it moves the file back, and the watcher
// consumes the mark once when it sees the path. A mark that nobody consumes lapses after
// `k_restored_mark_lifetime`, so a later, unrelated file at that path is filed as usual.
//
// The registry's lock is held only inside these calls and takes nothing else, so it may be taken
// under the archive-log lock.
#pragma once

#include <chrono>
#include <string>

#include "core/clock.h"

namespace harbix::archive {

inline constexpr std::chrono::seconds k_restored_mark_lifetime{30};

// Marks `path` (or renews its mark).
void mark_restored(const std::string& path, Clock& clock = real_clock());
// Drops a mark (the restore failed).
void unmark_restored(const std::string& path);
// True once for a path marked within the lifetime; the mark is gone afterwards.
bool take_restored(const std::string& path, Clock& clock = real_clock());

}  // namespace harbix::archive
