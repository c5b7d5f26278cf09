// The recent-event map of a running task: when each path was last accepted, so that a repeat
// within 2 seconds is passed over.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace harbix::watcher {

class RecentEvents {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  std::optional<TimePoint> find(const std::string& path) const;
  // Adds `path` or replaces its time.
  void store(const std::string& path, TimePoint at);
  // As if `path` had never been accepted.
  void forget(const std::string& path) { m_times.erase(path); }
  std::size_t size() const { return m_times.size(); }

 private:
  friend void prune_recent_events(RecentEvents& recent, TimePoint now);

  std::unordered_map<std::string, TimePoint> m_times;
  // Every store, oldest time first, so that a prune only looks at what it removes (a burst of
  // arrivals would otherwise cost a walk over the whole map per file). Records of a path that
  // was stored again later are stale and dropped when they reach the front.
  std::deque<std::pair<TimePoint, std::string>> m_by_time;
};

// Accepts `path` at `now` unless it was accepted less than 2 s before (elapsed whole seconds at
// most 1; a skipped repeat does not refresh the time). An accepted path is stored and the map
// pruned.
bool accept_recent_event(RecentEvents& recent, const std::string& path,
                         RecentEvents::TimePoint now);

// Removes every path accepted 30 whole seconds or more before `now`.
void prune_recent_events(RecentEvents& recent, RecentEvents::TimePoint now);

}  // namespace harbix::watcher
