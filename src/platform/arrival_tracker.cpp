#include "platform/arrival_tracker.h"

#include <utility>

#include "platform/watch_paths.h"

namespace harbix::platform {

void ArrivalTracker::created(const std::string& path, TimePoint now) {
  if (m_pending.count(path) || !m_probe.is_regular_file(path)) return;
  m_pending.emplace(path, Pending{WatchEventKind::create, now + kWriterCheckDelay});
}

void ArrivalTracker::closed(const std::string& path, TimePoint, Out& out) {
  if (auto it = m_pending.find(path); it != m_pending.end()) {
    out.push_back(WatchEvent{it->second.kind, {path}});
    m_pending.erase(it);
  }
}

void ArrivalTracker::moved_in(const std::string& path, TimePoint now, Out& out) {
  m_pending.erase(path);
  switch (m_probe.writers(path)) {
    case Writers::some:
      m_pending.emplace(path, Pending{WatchEventKind::rename_to, now + kWriterCheckDelay});
      break;
    case Writers::gone:
      break;
    case Writers::none:
    case Writers::unknown:
      out.push_back(WatchEvent{WatchEventKind::rename_to, {path}});
      break;
  }
}

void ArrivalTracker::gone(const std::string& path) { m_pending.erase(path); }

void ArrivalTracker::subtree_moved(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, Pending>> moved;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (is_within(it->first, from)) {
      moved.emplace_back(moved_path(it->first, from, to), it->second);
      it = m_pending.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, pending] : moved) m_pending.insert_or_assign(std::move(path), pending);
}

void ArrivalTracker::subtree_gone(const std::string& dir) {
  std::erase_if(m_pending, [&](const auto& entry) { return is_within(entry.first, dir); });
}

std::optional<ArrivalTracker::TimePoint> ArrivalTracker::next_due() const {
  std::optional<TimePoint> next;
  for (const auto& [path, pending] : m_pending) {
    if (!next || pending.check_at < *next) next = pending.check_at;
  }
  return next;
}

void ArrivalTracker::handle_due(TimePoint now, Out& out) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->second.check_at > now) {
      ++it;
      continue;
    }
    switch (m_probe.writers(it->first)) {
      case Writers::some:
        it->second.check_at = now + kWriterCheckDelay;
        ++it;
        break;
      case Writers::gone:
        it = m_pending.erase(it);
        break;
      case Writers::none:
      case Writers::unknown:
        out.push_back(WatchEvent{it->second.kind, {it->first}});
        it = m_pending.erase(it);
        break;
    }
  }
}

}  // namespace harbix::platform
