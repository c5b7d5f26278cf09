// The last wait before a complete file is reported: its path must see no further event for a
// moment and still name the same file, unchanged. Tools that write into a folder often close a
// file and then touch it again (set its mode and times, rename it, rename another file over it);
// filing it at its close would take it from under them. A writer that comes back and writes again
// within the wait (a logger's open, append, close) makes it longer for that file: it doubles, up to
// a bound, whenever the writer's return came in the second half of the wait, so it soon outlasts
// the writer's rhythm. An empty file waits until it has content: a browser's placeholder under
// the final name is replaced later by the finished file. A file beside its control file (the
// rules') waits until that is gone.
//
// Not thread-safe: one thread (the watcher's reader) owns it. Time comes in as arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/arrival_tracker.h"
#include "platform/file_watcher.h"

namespace harbix::platform {

class QuietPeriod {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using Out = std::vector<WatchNotification>;

  // How long a complete file's path must stay quiet before it is reported...
  static constexpr auto kQuietPeriod = std::chrono::seconds(1);
  // ...and the most that returns of its writer make of it.
  static constexpr auto kLongestQuietPeriod = std::chrono::seconds(30);

  // The wait after a return of the writer `gap` after its last write, within a wait of `period`.
  static Duration grown(Duration period, Duration gap);

  // Whether a control file is at a path; without one, the file system is looked at.
  using ControlFileThere = std::function<bool(const std::string& path)>;

  explicit QuietPeriod(FileProbe& probe, const WatchRules& rules = no_watch_rules(),
                       ControlFileThere control_file_there = {})
      : m_probe(probe), m_rules(rules), m_control_file_there(std::move(control_file_there)) {}
  QuietPeriod(const QuietPeriod&) = delete;
  QuietPeriod& operator=(const QuietPeriod&) = delete;

  // The file at `path` is complete: it is reported, as `kind`, once quiet. Replaces what waited
  // under that path. `seen`: what a look at it has just found, when one was made.
  void complete(const std::string& path, WatchEventKind kind, TimePoint now,
                const std::optional<FileState>& seen = std::nullopt);
  // Its attributes changed: a waiting file's quiet starts again, and an empty one, or one beside
  // its control file, is looked at again after its quiet.
  void touched(const std::string& path, TimePoint now);
  // It was closed after writing: as touched, and a return of its writer.
  void written(const std::string& path, TimePoint now);
  // Deleted, renamed away, or replaced by a file that is not complete yet.
  void gone(const std::string& path);
  void subtree_moved(const std::string& from, const std::string& to);
  void subtree_gone(const std::string& dir);

  std::optional<TimePoint> next_due() const;
  void handle_due(TimePoint now, Out& out);

  std::size_t waiting_count() const { return m_waiting.size(); }
  // For tests: the wait of a waiting file.
  std::optional<Duration> period_of(const std::string& path) const;

 private:
  enum class Hold : std::uint8_t { none, empty, control_file };
  struct Waiting {
    WatchEventKind kind;
    FileState seen;
    TimePoint due_at{};
    TimePoint written_at{};  // its completion, or its writer's last return
    Duration period = kQuietPeriod;
    std::uint64_t round = 0;  // which entry of m_due is this file's own
    Hold hold = Hold::none;   // waits with no time set
  };
  struct Due {
    TimePoint at;
    std::uint64_t round;
    std::string path;
    bool operator>(const Due& o) const { return std::tie(at, round) > std::tie(o.at, o.round); }
  };

  // Starts the file's quiet from `now`; false when it is no regular file any more.
  bool start(const std::string& path, Waiting& waiting, TimePoint now,
             const std::optional<FileState>& seen = std::nullopt);
  void schedule(const std::string& path, Waiting& waiting, TimePoint at);
  bool is_current(const Due& due) const;
  void drop_stale_front() const;
  bool beside_control_file(const std::string& path);

  FileProbe& m_probe;
  const WatchRules& m_rules;
  ControlFileThere m_control_file_there;
  std::unordered_map<std::string, Waiting> m_waiting;
  // Earliest first, in the order they were set among equal times; entries of a path that started
  // again later are stale and passed over at the front.
  mutable std::vector<Due> m_due;  // a heap by std::greater
  std::uint64_t m_rounds = 0;
};

}  // namespace harbix::platform
