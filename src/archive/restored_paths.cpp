#include "archive/restored_paths.h"

#include <mutex>
#include <unordered_map>

namespace harbix::archive {
namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> marks;
};

Registry& registry() {
  static Registry r;
  return r;
}

void drop_lapsed(Registry& r, std::chrono::steady_clock::time_point now) {
  std::erase_if(r.marks, [&](const auto& m) { return now - m.second >= k_restored_mark_lifetime; });
}

}  // namespace

void mark_restored(const std::string& path, Clock& clock) {
  const auto now = clock.monotonic();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  drop_lapsed(r, now);
  r.marks[path] = now;
}

void unmark_restored(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.marks.erase(path);
}

bool take_restored(const std::string& path, Clock& clock) {
  const auto now = clock.monotonic();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto it = r.marks.find(path);
  if (it == r.marks.end()) return false;
  const bool fresh = now - it->second < k_restored_mark_lifetime;
  r.marks.erase(it);
  return fresh;
}

}  // namespace harbix::archive
