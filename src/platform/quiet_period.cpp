/*
 * Keeps complete files waiting until each has stayed quiet, then reports it. Every waiting path
 * has one entry in m_waiting. Each start of its wait pushes a Due with a fresh round onto the
 * m_due heap; older heap entries of that path become stale and are skipped rather than removed.
 * Events restart or drop waits. The caller asks next_due for a time and then calls handle_due,
 * which probes each due file and reports it, waits again, holds it or drops it.
 */
#include "platform/quiet_period.h"

#include <algorithm>
#include <utility>

#include "platform/watch_paths.h"

namespace harbix::platform {

// With a 1s wait, a return 0.6s after the last write (1.2s ≥ 1s) doubles it to 2s, while one after
// 0.4s leaves it at 1s. A 20s wait would double to 40s and is capped at 30s.
QuietPeriod::Duration QuietPeriod::grown(Duration period, Duration gap) {
  // A return early in the wait already fits in it; one late in it may next time come after it.
  if (gap * 2 < period) return period;
  return std::min<Duration>(period * 2, kLongestQuietPeriod);
}

void QuietPeriod::complete(const std::string& path, WatchEventKind kind, TimePoint now,
                           const std::optional<FileState>& seen) {
  // operator[] reuses an existing entry, so a path completed again keeps its grown period. start
  // gives it a new round, which makes its old heap entry stale.
  Waiting& waiting = m_waiting[path];
  waiting.kind = kind;
  waiting.written_at = now;
  if (!start(path, waiting, now, seen)) m_waiting.erase(path);
}

void QuietPeriod::touched(const std::string& path, TimePoint now) {
  const auto it = m_waiting.find(path);
  if (it == m_waiting.end()) return;
  // start also clears any hold, so an empty or held file is probed again once this quiet passes.
  if (!start(path, it->second, now)) m_waiting.erase(it);
}

void QuietPeriod::written(const std::string& path, TimePoint now) {
  const auto it = m_waiting.find(path);
  if (it == m_waiting.end()) return;
  Waiting& waiting = it->second;
  // Only a return within the quiet counts: an empty file or one beside its control file is not
  // waited out.
  if (waiting.hold == Hold::none) waiting.period = grown(waiting.period, now - waiting.written_at);
  waiting.written_at = now;
  if (!start(path, waiting, now)) m_waiting.erase(it);
}

void QuietPeriod::gone(const std::string& path) { m_waiting.erase(path); }

void QuietPeriod::subtree_moved(const std::string& from, const std::string& to) {
  // Entries are gathered first and reinserted after the loop; inserting while iterating could
  // rehash the map and invalidate the iterator.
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
    // Rescheduled at its old due time under the new name; held files get no heap entry, just as
    // before the move. insert_or_assign overwrites a wait already under the new name.
    if (placed.hold == Hold::none) schedule(path, placed, placed.due_at);
  }
}

void QuietPeriod::subtree_gone(const std::string& dir) {
  // Heap entries of erased paths stay in m_due until they reach the front as stale.
  std::erase_if(m_waiting, [&](const auto& entry) { return is_within(entry.first, dir); });
}

std::optional<QuietPeriod::TimePoint> QuietPeriod::next_due() const {
  // Stale entries are dropped first so the time returned belongs to a live wait; this is why m_due
  // is mutable.
  drop_stale_front();
  if (m_due.empty()) return std::nullopt;
  return m_due.front().at;
}

std::optional<QuietPeriod::Duration> QuietPeriod::period_of(const std::string& path) const {
  const auto it = m_waiting.find(path);
  if (it == m_waiting.end()) return std::nullopt;
  return it->second.period;
}

void QuietPeriod::handle_due(TimePoint now, Out& out) {
  while (!m_due.empty() && m_due.front().at <= now) {
    std::pop_heap(m_due.begin(), m_due.end(), std::greater<>{});
    Due due = std::move(m_due.back());
    m_due.pop_back();
    if (!is_current(due)) continue;
    const auto it = m_waiting.find(due.path);
    Waiting& waiting = it->second;
    const std::optional<FileState> state = m_probe.state(due.path);
    // No state means no regular file is there any more: the wait ends without a report.
    if (!state) {
      m_waiting.erase(it);
    } else if (*state != waiting.seen) {
      // Written again without an event that was seen (a return of its writer), or replaced by
      // another file, which starts afresh: quiet again from now.
      const bool same_file = state->device == waiting.seen.device &&
                             state->inode == waiting.seen.inode;
      waiting.period = same_file ? grown(waiting.period, now - waiting.written_at)
                                 : Duration(kQuietPeriod);
      waiting.seen = *state;
      waiting.written_at = now;
      schedule(due.path, waiting, now + waiting.period);
    } else if (state->size == 0) {
      waiting.hold = Hold::empty;
    } else if (beside_control_file(due.path)) {
      waiting.hold = Hold::control_file;
    } else {
      out.push_back(
          WatchEvent{waiting.kind,
                     {std::move(due.path)},
                     {SeenFile{state->size, state->mtime_ns, state->device, state->inode, now}}});
      m_waiting.erase(it);
    }
  }
}

bool QuietPeriod::start(const std::string& path, Waiting& waiting, TimePoint now,
                        const std::optional<FileState>& seen) {
  const std::optional<FileState> state = seen ? seen : m_probe.state(path);
  if (!state) return false;
  waiting.seen = *state;
  waiting.hold = Hold::none;
  schedule(path, waiting, now + waiting.period);
  return true;
}

void QuietPeriod::schedule(const std::string& path, Waiting& waiting, TimePoint at) {
  waiting.due_at = at;
  // Rounds only grow, so is_current accepts only a path's newest schedule. Equal due times pop in
  // the order they were set.
  waiting.round = ++m_rounds;
  m_due.push_back(Due{at, waiting.round, path});
  std::push_heap(m_due.begin(), m_due.end(), std::greater<>{});
}

bool QuietPeriod::is_current(const Due& due) const {
  const auto it = m_waiting.find(due.path);
  return it != m_waiting.end() && it->second.hold == Hold::none && it->second.round == due.round;
}

void QuietPeriod::drop_stale_front() const {
  while (!m_due.empty() && !is_current(m_due.front())) {
    std::pop_heap(m_due.begin(), m_due.end(), std::greater<>{});
    m_due.pop_back();
  }
}

// For "dl/file" with control name "c", this looks at "dl/c"; a bare "file" looks at "c". When a
// check function was given, it replaces the probe.
bool QuietPeriod::beside_control_file(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  const std::optional<std::string> control = m_rules.control_file_for(name);
  if (!control) return false;
  const std::string control_path = path.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                                   *control;
  if (m_control_file_there) return m_control_file_there(control_path);
  return m_probe.state(control_path).has_value();
}

}  // namespace harbix::platform
