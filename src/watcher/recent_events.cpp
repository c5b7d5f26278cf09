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

std::optional<RecentEvents::TimePoint> RecentEvents::find(const std::string& path) const {
  const auto it = m_times.find(path);
  if (it == m_times.end()) return std::nullopt;
  return it->second;
}

void RecentEvents::store(const std::string& path, TimePoint at) {
  m_times.insert_or_assign(path, at);
  // The monotonic clock only moves forward, so this is almost always the end.
  auto place = std::upper_bound(m_by_time.begin(), m_by_time.end(), at,
                                [](TimePoint t, const auto& record) { return t < record.first; });
  m_by_time.emplace(place, at, path);
}

bool accept_recent_event(RecentEvents& recent, const std::string& path,
                         RecentEvents::TimePoint now) {
  if (const auto last = recent.find(path); last && elapsed_seconds(*last, now) <= 1) return false;
  recent.store(path, now);
  prune_recent_events(recent, now);
  return true;
}

void prune_recent_events(RecentEvents& recent, RecentEvents::TimePoint now) {
  // Oldest first: the records to remove are exactly those at the front.
  auto& order = recent.m_by_time;
  while (!order.empty() && elapsed_seconds(order.front().first, now) >= 30) {
    const auto it = recent.m_times.find(order.front().second);
    if (it != recent.m_times.end() && it->second == order.front().first) recent.m_times.erase(it);
    order.pop_front();
  }
}

}  // namespace harbix::watcher
