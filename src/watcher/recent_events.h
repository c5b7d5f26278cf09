// The recent-event map of a running task: when each path was last accepted, so that a repeat
// within 2 seconds is passed over.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace harbix::watcher {

using RecentEvents = std::unordered_map<std::string, std::chrono::steady_clock::time_point>;

// Accepts `path` at `now` unless it was accepted less than 2 s before (elapsed whole seconds at
// most 1; a skipped repeat does not refresh the time). An accepted path is stored and the map
// pruned.
bool accept_recent_event(RecentEvents& recent, const std::string& path,
                         std::chrono::steady_clock::time_point now);

// Removes every path accepted 30 whole seconds or more before `now`.
void prune_recent_events(RecentEvents& recent, std::chrono::steady_clock::time_point now);

}  // namespace harbix::watcher
