#include "watcher/recent_events.h"

#include <algorithm>

namespace harbix::watcher {
namespace {

// Whole seconds from `then` to `now`, truncated; zero when `then` is later.
long long elapsed_seconds(RecentEvents::TimePoint then, RecentEvents::TimePoint now) {
  if (then >= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

std::optional<RecentEvents::Accepted> RecentEvents::find(const std::string& path) const {
  const auto it = m_accepted.find(path);
  if (it == m_accepted.end()) return std::nullopt;
  return it->second;
}

void RecentEvents::store(const std::string& path, TimePoint at, const FileInfo& file) {
  m_accepted.insert_or_assign(path, Accepted{at, file});
  // The monotonic clock only moves forward, so this is almost always the end.
  auto place = std::upper_bound(m_by_time.begin(), m_by_time.end(), at,
                                [](TimePoint t, const auto& record) { return t < record.first; });
  m_by_time.emplace(place, at, path);
}

bool accept_recent_event(RecentEvents& recent, const std::string& path, const FileInfo& file,
                         RecentEvents::TimePoint now) {
  if (const auto last = recent.find(path);
      last && elapsed_seconds(last->at, now) <= 1 && last->file.same_version(file)) {
    return false;
  }
  recent.store(path, now, file);
  prune_recent_events(recent, now);
  return true;
}

void prune_recent_events(RecentEvents& recent, RecentEvents::TimePoint now) {
  // Oldest first: the records to remove are exactly those at the front.
  auto& order = recent.m_by_time;
  while (!order.empty() && elapsed_seconds(order.front().first, now) >= 30) {
    const auto it = recent.m_accepted.find(order.front().second);
    if (it != recent.m_accepted.end() && it->second.at == order.front().first)
      recent.m_accepted.erase(it);
    order.pop_front();
  }
}

}  // namespace harbix::watcher
