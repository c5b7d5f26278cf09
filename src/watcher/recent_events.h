// The recent-event map of a running task: when each path was last accepted, and which file it
// named then, so that a repeat within 2 seconds is passed over while the path still names that
// file.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/fs.h"

namespace harbix::watcher {

class RecentEvents {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Accepted {
    TimePoint at;
    FileInfo file;
  };

  std::optional<Accepted> find(const std::string& path) const;
  // Adds `path` or replaces its time and file.
  void store(const std::string& path, TimePoint at, const FileInfo& file = {});
  std::size_t size() const { return m_accepted.size(); }

 private:
  friend void prune_recent_events(RecentEvents& recent, TimePoint now);

  std::unordered_map<std::string, Accepted> m_accepted;
  // Every store, oldest time first, so that a prune only looks at what it removes (a burst of
  // arrivals would otherwise cost a walk over the whole map per file). Records of a path that
  // was stored again later are stale and dropped when they reach the front.
  std::deque<std::pair<TimePoint, std::string>> m_by_time;
};

// Accepts `path`, naming `file`, at `now` unless it was accepted less than 2 s before (elapsed
// whole seconds at most 1) while naming the same file, unchanged: a new file under the name, or
// an inode number that the system gave again to a new file, is no repeat. A skipped repeat does
// not refresh the time. An accepted path is stored and the map pruned.
bool accept_recent_event(RecentEvents& recent, const std::string& path, const FileInfo& file,
                         RecentEvents::TimePoint now);

// Removes every path accepted 30 whole seconds or more before `now`.
void prune_recent_events(RecentEvents& recent, RecentEvents::TimePoint now);

}  // namespace harbix::watcher
