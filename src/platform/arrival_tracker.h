// When a file in a watched tree is complete: a file renamed into place is, unless someone still
// writes it; a created file is once it is closed after writing and no one else has it open for
// writing, or, when it stays open, once no one has it open for writing any more. Where the writer
// check cannot be made, a file is complete once its size and modification time have not changed
// for a while. It reports each complete file once, as a WatchEvent.
//
// Not thread-safe: one thread (the watcher's reader) owns a tracker. Time comes in as arguments.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_watcher.h"

namespace harbix::platform {

enum class Writers {
  none,     // no one has the file open for writing
  some,     // someone does
  gone,     // the path names no regular file any more
  unknown,  // the check could not be made
};

// What a look at a file tells of its writing.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileState&) const = default;
};

// A file found complete, with what the last look at it saw (when one was made).
struct CompleteFile {
  std::string path;
  WatchEventKind kind = WatchEventKind::create;
  std::optional<FileState> seen;
};

// What the tracker asks of the file system; the real one asks the system, tests give their own.
class FileProbe {
 public:
  virtual ~FileProbe() = default;
  // Size, modification time and identity of `path` when it is a regular file (a link is not
  // followed).
  virtual std::optional<FileState> state(const std::string& path) = 0;
  // Whether anyone still has the regular file `path` open for writing. `seen` receives what the
  // check saw of the file, when it could look at it.
  virtual Writers writers(const std::string& path, std::optional<FileState>& seen) = 0;
};

// The system's probe: the writer check takes a read lease, which is granted only when no one has
// the file open for writing.
FileProbe& system_file_probe();

class ArrivalTracker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A created file that its writer has not closed by then is checked for writers, and checked
  // again this long after each check that found one.
  static constexpr auto kWriterCheckDelay = std::chrono::seconds(1);
  // Where the writer check cannot be made, a file is complete once its size and modification time
  // stayed the same this long; each close after writing starts the wait again.
  static constexpr auto kStableWait = std::chrono::seconds(2);

  explicit ArrivalTracker(FileProbe& probe) : m_probe(probe) {}
  ArrivalTracker(const ArrivalTracker&) = delete;
  ArrivalTracker& operator=(const ArrivalTracker&) = delete;

  using Out = std::vector<CompleteFile>;

  // A file was created (or found in a folder that just appeared): it is waited for.
  void created(const std::string& path, TimePoint now);
  // A file was closed after writing. Only files that are waited for are reported (once no one
  // else writes them); a close after changing an existing file is no arrival.
  void closed(const std::string& path, TimePoint now, Out& out);
  // A file was given its name by a rename.
  void moved_in(const std::string& path, TimePoint now, Out& out);
  // A file was deleted or renamed away.
  void gone(const std::string& path);
  // The folder `from` is now called `to`, or left the tree.
  void subtree_moved(const std::string& from, const std::string& to);
  void subtree_gone(const std::string& dir);

  // When the next handle_due() has something to do.
  std::optional<TimePoint> next_due() const;
  // Checks the waiting files whose time has come.
  void handle_due(TimePoint now, Out& out);

  std::size_t waiting_count() const { return m_pending.size(); }

 private:
  struct Pending {
    WatchEventKind kind;
    TimePoint check_at;
    // While the writer check cannot be made: the file as it was at the last look.
    std::optional<FileState> settling = std::nullopt;
  };
  enum class Decision { report, wait, drop };

  // Checks a waiting file now. After a close (`written`) a settling file waits again from now.
  // `seen` receives what the check saw of the file.
  Decision check(const std::string& path, Pending& pending, TimePoint now, bool written,
                 std::optional<FileState>& seen);

  std::unordered_map<std::string, Pending> m_pending;
  FileProbe& m_probe;
};

}  // namespace harbix::platform
