#include "archive/restored_paths.h"

namespace harbix::archive {

void RestoredMarks::mark(const std::string& path) {
  const auto now = m_clock.monotonic();
  std::lock_guard lock(m_mutex);
  std::erase_if(m_marks, [&](const auto& m) { return now - m.second >= k_restored_mark_lifetime; });
  m_marks[path] = now;
}

void RestoredMarks::unmark(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_marks.erase(path);
}

bool RestoredMarks::take(const std::string& path) {
  const auto now = m_clock.monotonic();
  std::lock_guard lock(m_mutex);
  const auto it = m_marks.find(path);
  if (it == m_marks.end()) return false;
  const bool fresh = now - it->second < k_restored_mark_lifetime;
  m_marks.erase(it);
  return fresh;
}

}  // namespace harbix::archive
