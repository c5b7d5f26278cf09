#include "watcher/recent_events.h"

namespace harbix::watcher {
namespace {

// Whole seconds from `then` to `now`, truncated; zero when `then` is later.
long long elapsed_seconds(std::chrono::steady_clock::time_point then,
                          std::chrono::steady_clock::time_point now) {
  if (then >= now) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

}  // namespace

bool accept_recent_event(RecentEvents& recent, const std::string& path,
                         std::chrono::steady_clock::time_point now) {
  if (const auto it = recent.find(path); it != recent.end() && elapsed_seconds(it->second, now) <= 1) {
    return false;
  }
  recent.insert_or_assign(path, now);
  prune_recent_events(recent, now);
  return true;
}

void prune_recent_events(RecentEvents& recent, std::chrono::steady_clock::time_point now) {
  std::erase_if(recent, [&](const auto& entry) { return elapsed_seconds(entry.second, now) >= 30; });
}

}  // namespace harbix::watcher
