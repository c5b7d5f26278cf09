/*
 * Keeps short-lived marks keyed by a path's folder identity and last name, and drops expired marks
 * on each mark and each lookup. Each public call resolves the path with place_of, which stats the
 * parent folder outside the lock.
 */
#include "archive/restored_paths.h"

namespace harbix::archive {

std::optional<RestoredMarks::Place> RestoredMarks::place_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // No slash, or a trailing slash, gives no place: "a.txt" and "/dir/" are never marked. For "/x"
  // the slash is at 0 and the folder is the root.
  if (slash == std::string::npos || slash + 1 == path.size()) return std::nullopt;
  FileInfo folder;
  if (!m_fs.stat(slash == 0 ? "/" : path.substr(0, slash), folder)) return std::nullopt;
  return Place{folder.device, folder.inode, path.substr(slash + 1)};
}

void RestoredMarks::mark(const std::string& path) {
  auto place = place_of(path);
  if (!place) return;
  const auto now = m_clock.monotonic();
  std::lock_guard lock(m_mutex);
  // The sweep keeps the map to marks made within the last 30 s.
  std::erase_if(m_marks, [&](const auto& m) { return now - m.second >= kRestoredMarkLifetime; });
  m_marks[std::move(*place)] = now;
}

void RestoredMarks::unmark(const std::string& path) {
  auto place = place_of(path);
  if (!place) return;
  std::lock_guard lock(m_mutex);
  m_marks.erase(*place);
}

bool RestoredMarks::is_marked(const std::string& path) {
  // Nothing marked, as nearly always: no look at the folder.
  {
    const auto now = m_clock.monotonic();
    std::lock_guard lock(m_mutex);
    std::erase_if(m_marks, [&](const auto& m) { return now - m.second >= kRestoredMarkLifetime; });
    if (m_marks.empty()) return false;
  }
  auto place = place_of(path);
  if (!place) return false;
  const auto now = m_clock.monotonic();
  std::lock_guard lock(m_mutex);
  const auto it = m_marks.find(*place);
  // The age is checked again because time passed while place_of ran between the two locked
  // sections.
  return it != m_marks.end() && now - it->second < kRestoredMarkLifetime;
}

}  // namespace harbix::archive
