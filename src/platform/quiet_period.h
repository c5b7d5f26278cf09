// The last wait before a complete file is reported: its path must see no further event for a
// moment and still name the same file, unchanged. Tools that write into a folder often close a
// file and then touch it again (set its mode and times, rename it, rename another file over it);
// filing it at its close would take it from under them. An empty file waits until it has
// content: a browser's placeholder under the final name is replaced later by the finished file.
//
// Not thread-safe: one thread (the watcher's reader) owns it. Time comes in as arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/arrival_tracker.h"
#include "platform/file_watcher.h"

namespace harbix::platform {

class QuietPeriod {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Out = std::vector<WatchNotification>;

  // How long a complete file's path must stay quiet before it is reported.
  static constexpr auto kQuietPeriod = std::chrono::seconds(1);

  explicit QuietPeriod(FileProbe& probe) : m_probe(probe) {}
  QuietPeriod(const QuietPeriod&) = delete;
  QuietPeriod& operator=(const QuietPeriod&) = delete;

  // The file at `path` is complete: it is reported, as `kind`, once quiet. Replaces what waited
  // under that path.
  void complete(const std::string& path, WatchEventKind kind, TimePoint now);
  // Another event of `path` (closed, attributes changed): a waiting file's quiet starts again,
  // and an empty one is looked at again after its quiet.
  void touched(const std::string& path, TimePoint now);
  // Deleted, renamed away, or replaced by a file that is not complete yet.
  void gone(const std::string& path);
  void subtree_moved(const std::string& from, const std::string& to);
  void subtree_gone(const std::string& dir);

  std::optional<TimePoint> next_due() const;
  void handle_due(TimePoint now, Out& out);

  std::size_t waiting_count() const { return m_waiting.size(); }

 private:
  struct Waiting {
    WatchEventKind kind;
    FileState seen;
    TimePoint due_at{};
    std::uint64_t round = 0;  // which entry of m_due is this file's own
    bool empty = false;       // waits for content, with no time set
  };
  struct Due {
    TimePoint at;
    std::string path;
    std::uint64_t round;
  };

  // Looks at the file and starts its quiet; false when it is no regular file any more.
  bool start(const std::string& path, Waiting& waiting, TimePoint now);
  void schedule(const std::string& path, Waiting& waiting, TimePoint at);
  bool is_current(const Due& due) const;
  void drop_stale_front() const;

  FileProbe& m_probe;
  std::unordered_map<std::string, Waiting> m_waiting;
  // Every wait has the same length, so the times come in order; entries of a path that started
  // again later are stale and passed over at the front.
  mutable std::deque<Due> m_due;
  std::uint64_t m_rounds = 0;
};

}  // namespace harbix::platform
