#include "platform/quiet_period.h"

#include <algorithm>
#include <utility>

#include "platform/watch_paths.h"

namespace harbix::platform {

void QuietPeriod::complete(const std::string& path, WatchEventKind kind, TimePoint now) {
  Waiting& waiting = m_waiting[path];
  waiting.kind = kind;
  if (!start(path, waiting, now)) m_waiting.erase(path);
}

void QuietPeriod::touched(const std::string& path, TimePoint now) {
  const auto it = m_waiting.find(path);
  if (it == m_waiting.end()) return;
  if (!start(path, it->second, now)) m_waiting.erase(it);
}

void QuietPeriod::gone(const std::string& path) { m_waiting.erase(path); }

void QuietPeriod::subtree_moved(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, Waiting>> moved;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (is_within(it->first, from)) {
      moved.emplace_back(moved_path(it->first, from, to), it->second);
      it = m_waiting.erase(it);
    } else {
      ++it;
    }
  }
  // The old names' entries of m_due are stale now; the files keep their times.
  for (auto& [path, waiting] : moved) {
    Waiting& placed = m_waiting.insert_or_assign(path, waiting).first->second;
    if (!placed.empty) schedule(path, placed, placed.due_at);
  }
}

void QuietPeriod::subtree_gone(const std::string& dir) {
  std::erase_if(m_waiting, [&](const auto& entry) { return is_within(entry.first, dir); });
}

std::optional<QuietPeriod::TimePoint> QuietPeriod::next_due() const {
  drop_stale_front();
  if (m_due.empty()) return std::nullopt;
  return m_due.front().at;
}

void QuietPeriod::handle_due(TimePoint now, Out& out) {
  while (!m_due.empty() && m_due.front().at <= now) {
    Due due = std::move(m_due.front());
    m_due.pop_front();
    if (!is_current(due)) continue;
    const auto it = m_waiting.find(due.path);
    Waiting& waiting = it->second;
    const std::optional<FileState> state = m_probe.state(due.path);
    if (!state) {
      m_waiting.erase(it);
    } else if (*state != waiting.seen) {
      // Changed or replaced without an event that was seen: quiet again from now.
      waiting.seen = *state;
      schedule(due.path, waiting, now + kQuietPeriod);
    } else if (state->size == 0) {
      waiting.empty = true;
    } else {
      out.push_back(WatchEvent{waiting.kind, {std::move(due.path)}});
      m_waiting.erase(it);
    }
  }
}

bool QuietPeriod::start(const std::string& path, Waiting& waiting, TimePoint now) {
  const std::optional<FileState> state = m_probe.state(path);
  if (!state) return false;
  waiting.seen = *state;
  waiting.empty = false;
  schedule(path, waiting, now + kQuietPeriod);
  return true;
}

void QuietPeriod::schedule(const std::string& path, Waiting& waiting, TimePoint at) {
  waiting.due_at = at;
  waiting.round = ++m_rounds;
  Due due{at, path, waiting.round};
  // Almost always the end: every wait is as long, and the clock only moves forward.
  if (m_due.empty() || m_due.back().at <= at) {
    m_due.push_back(std::move(due));
  } else {
    const auto place = std::upper_bound(m_due.begin(), m_due.end(), at,
                                        [](TimePoint t, const Due& d) { return t < d.at; });
    m_due.insert(place, std::move(due));
  }
}

bool QuietPeriod::is_current(const Due& due) const {
  const auto it = m_waiting.find(due.path);
  return it != m_waiting.end() && !it->second.empty && it->second.round == due.round;
}

void QuietPeriod::drop_stale_front() const {
  while (!m_due.empty() && !is_current(m_due.front())) m_due.pop_front();
}

}  // namespace harbix::platform
