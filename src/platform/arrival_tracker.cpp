/*
 * Decides when files in a watched tree are complete. Waiting files live in m_pending, keyed by
 * path, each with its event kind, its next check time and the state seen at the last look. Watcher
 * events arrive through created, closed, moved_in, gone and the subtree calls, and the owner calls
 * handle_due at the time next_due gives. Every decision goes through check: it asks the probe
 * about writers, and when that cannot be told it falls back to the file's state staying the same.
 * Reported files leave the map and are appended to `out`.
 */
#include "platform/arrival_tracker.h"

#include <utility>

#include "platform/watch_paths.h"

namespace harbix::platform {

// A second create of a waiting path is ignored, so its schedule stands. A path that is not a
// regular file right now is never waited for. The first writer check is due one second later:
// created at t, it is checked at t+1s unless a close comes first.
void ArrivalTracker::created(const std::string& path, TimePoint now) {
  if (m_pending.count(path) || !m_probe.state(path)) return;
  m_pending.emplace(path, Pending{WatchEventKind::create, now + kWriterCheckDelay});
}

// Closes of paths that are not waiting, such as a rewrite of an existing file, are ignored.
// Passing written=true means a settling file starts its two-second wait again instead of being
// reported because its state looks equal.
void ArrivalTracker::closed(const std::string& path, TimePoint now, Out& out) {
  auto it = m_pending.find(path);
  if (it == m_pending.end()) return;
  std::optional<FileState> seen;
  switch (check(path, it->second, now, /*written=*/true, seen)) {
    case Decision::report:
      out.push_back(CompleteFile{path, it->second.kind, std::move(seen)});
      m_pending.erase(it);
      break;
    case Decision::drop: m_pending.erase(it); break;
    case Decision::wait: break;
  }
}

void ArrivalTracker::moved_in(const std::string& path, TimePoint now, Out& out) {
  // A rename replaces any earlier wait for the path. check_at is set to now, so the file is
  // checked at once; on wait, the schedule that check wrote into `pending` is what gets stored.
  m_pending.erase(path);
  Pending pending{WatchEventKind::rename_to, now};
  std::optional<FileState> seen;
  switch (check(path, pending, now, /*written=*/false, seen)) {
    case Decision::report:
      out.push_back(CompleteFile{path, WatchEventKind::rename_to, std::move(seen)});
      break;
    case Decision::wait: m_pending.emplace(path, pending); break;
    case Decision::drop: break;
  }
}

void ArrivalTracker::gone(const std::string& path) { m_pending.erase(path); }

void ArrivalTracker::subtree_moved(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, Pending>> moved;
  // Entries are collected first and reinserted afterwards, because inserting into the
  // unordered_map while iterating it could rehash. insert_or_assign lets a moved entry replace one
  // already waiting at the destination path.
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

// A linear scan over every waiting file; nullopt when nothing waits.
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
    std::optional<FileState> seen;
    switch (check(it->first, it->second, now, /*written=*/false, seen)) {
      case Decision::report:
        out.push_back(CompleteFile{it->first, it->second.kind, std::move(seen)});
        it = m_pending.erase(it);
        break;
      case Decision::drop: it = m_pending.erase(it); break;
      case Decision::wait: ++it; break;
    }
  }
}

// none reports, gone drops, and some clears the settling state and retries after one second. For
// unknown, stability decides: a first look at, say, size 10 is stored and waited on for two
// seconds, an equal later look reports, and a different one is stored and waited on again. After a
// close, an equal look never reports; it only restarts the wait.
ArrivalTracker::Decision ArrivalTracker::check(const std::string& path, Pending& pending,
                                               TimePoint now, bool written,
                                               std::optional<FileState>& seen) {
  switch (m_probe.writers(path, seen)) {
    case Writers::none: return Decision::report;
    case Writers::gone: return Decision::drop;
    case Writers::some:
      pending.settling.reset();
      pending.check_at = now + kWriterCheckDelay;
      return Decision::wait;
    case Writers::unknown: break;
  }
  // No one can tell whether it is still written: it is complete once it stops changing.
  std::optional<FileState> state = m_probe.state(path);
  // The file vanished or is no longer a regular file, so it is dropped.
  if (!state) return Decision::drop;
  seen = state;
  if (!written && pending.settling == state) return Decision::report;
  pending.settling = state;
  pending.check_at = now + kStableWait;
  return Decision::wait;
}

}  // namespace harbix::platform
