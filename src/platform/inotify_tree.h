// The watched folders of one watcher on the process's inotify instance: which watch descriptor
// stands for which folder, kept right through folders made, renamed, moved in and moved away, and
// walked again after a lost event queue. It turns inotify's events into what they mean for the
// files below (created, closed after writing, changed, moved in, gone) and the notifications about
// folders themselves. Folders that the rules leave out are neither watched nor looked into, and
// the files they hold arrive when such a folder is renamed to a name that is not left out. The
// control files (the rules') in the watched folders are known from the listings and the events,
// so that whether a file lies beside one needs no look at the file system.
//
// A root that goes away (deleted, renamed away, its file system unmounted) is waited for at its
// nearest existing parent, and looked for again every few seconds besides; once a folder of its
// name is there it is watched again and the files that came into it meanwhile arrive.
//
// Not thread-safe: one thread (the watcher's reader) owns a tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"
#include "platform/file_watcher.h"

namespace harbix::platform {

// The kernel's side of the tree; the real one works on an inotify instance, tests give their own.
class WatchTable {
 public:
  virtual ~WatchTable() = default;
  // Watches the folder `dir` and answers its watch descriptor, or -errno. A folder that is
  // already watched (the same inode, under any name) answers its existing descriptor. Without
  // `follow` a symbolic link is refused (ELOOP or ENOTDIR).
  virtual int add_watch(const std::string& dir, bool follow) = 0;
  virtual void remove_watch(int wd) = 0;
  // Calls fn(path, is_dir) for each folder and regular file directly in `dir`; links and other
  // kinds of entries are left out.
  virtual void list(const std::string& dir, bool follow,
                    const std::function<void(std::string path, bool is_dir)>& fn) = 0;

  struct Look {
    bool is_dir = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t ctime_ns = 0;  // the last change of the entry itself (a rename included)
  };
  // What `path` is (a link followed with `follow`); nothing when it cannot be looked at.
  virtual std::optional<Look> look(const std::string& path, bool follow);
};

// One event as inotify reports it (the mask holds the IN_* bits).
struct InotifyEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string_view name;
};

// What the tree's events mean for the files in it, in the order they happened.
struct FileCreated {  // made in a watched folder, or found in a folder that just appeared
  std::string path;
};
struct FileClosed {  // closed after writing
  std::string path;
};
struct FileMovedIn {  // given its name by a rename (its own, or a folder's above it)
  std::string path;
};
struct FileChanged {  // its attributes changed (mode, times)
  std::string path;
};
struct FileGone {  // deleted or renamed away
  std::string path;
};
struct SubtreeMoved {  // a watched folder now has another name
  std::string from, to;
};
struct SubtreeGone {  // a watched folder left the tree
  std::string path;
};
// The folder notifications (WatchEvent, WatchError, WatchFolderState) are final; the others go to
// the arrival tracker.
using TreeChange = std::variant<WatchEvent, WatchError, WatchFolderState, FileCreated, FileClosed,
                                FileMovedIn, FileChanged, FileGone, SubtreeMoved, SubtreeGone>;
using TreeChanges = std::vector<TreeChange>;

class InotifyTree {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The two halves of a rename are queued together; a folder's "moved from" without its "moved
  // to" within this time, once every queued event has been read, left the tree.
  static constexpr auto kMovePairWait = std::chrono::milliseconds(10);
  // How often a missing root is looked for besides the watch on its parent (which sees neither
  // a mount nor a parent that is itself made again elsewhere).
  static constexpr auto kMissingRootLook = std::chrono::seconds(2);
  // A root renamed away and back brings the files that changed since it went, and this much
  // before: those may still have been waiting to be reported when it went.
  static constexpr auto kReturnSlack = std::chrono::seconds(30);

  explicit InotifyTree(WatchTable& table, const WatchRules& rules = no_watch_rules())
      : m_table(table), m_rules(rules) {}
  InotifyTree(const InotifyTree&) = delete;
  InotifyTree& operator=(const InotifyTree&) = delete;

  // Watches `path` (a symbolic link given here is followed) and every folder below it; links
  // inside the tree are never followed. Fails with the system's error text when `path` itself
  // cannot be watched, or when the system's limit of watches is reached (then followed by the
  // limit's name and how to raise it). Reports no folder and no error; only renames it finds of
  // folders already watched reach `out`.
  Status add_root(const std::string& path, TreeChanges& out);

  void process(const InotifyEvent& event, TimePoint now, TreeChanges& out);

  // When the next handle_due() has something to do.
  std::optional<TimePoint> next_due() const;
  // A folder moved away whose other half did not come in time left the tree; `unread`: events
  // are still queued, which may hold that half. Missing roots are looked for.
  void handle_due(TimePoint now, TreeChanges& out, bool unread = false);

  // Whether a control file (one that holds another, by the rules) is at `path` in a watched
  // folder, as far as the events read so far tell.
  bool has_control_file(const std::string& path) const { return m_control_files.count(path); }

  // For tests: the folder a descriptor stands for, and how many folders are watched.
  std::optional<std::string> folder_of(int wd) const;
  std::size_t watched_count() const { return m_dir_of_wd.size(); }

 private:
  struct MovedAway {
    std::uint32_t cookie;
    std::string path;
    TimePoint at;
  };
  struct WatchAdded {
    int error = 0;  // errno of a failure
    bool is_new = false;
    std::string why = {};  // for a limit: which, and how to raise it
  };
  // Which files a walk of a folder reports.
  struct Arrivals {
    bool files;
    std::optional<std::int64_t> changed_since_ns;  // only those changed since
  };
  struct Root {
    std::string path;
    std::optional<WatchTable::Look> identity;  // the folder watched, while it is there
    bool missing = false;
    // While missing: when it went (the real-time clock), the folder watched for its return.
    std::int64_t gone_at_ns = 0;
    int waiting_wd = -1;
    std::string waiting_dir;
    TimePoint look_at{};
  };

  void on_new_folder(std::string top, TreeChanges& out);
  void on_folder_moved_in(std::string path, std::uint32_t cookie, TreeChanges& out);
  void on_overflow(TreeChanges& out);
  Status add_tree(const std::string& top, bool is_root, bool report_errors, TreeChanges& out,
                  const Arrivals& arrivals = Arrivals{false, std::nullopt});
  WatchAdded add_watch(const std::string& dir, bool follow, bool report_errors, TreeChanges& out);
  void rename_subtree(std::string from, std::string to, TreeChanges& out);
  // Stops watching `dir` and every folder below it.
  void remove_subtree(const std::string& dir);
  void flush_moved_away(TimePoint now, bool all, TreeChanges& out);
  void forget(int wd);
  bool leaves_out(std::string_view folder_name) const;
  // A file found at `path`, or gone from it: kept when it is a control file.
  void file_found(const std::string& path);
  void file_gone(const std::string& path) { m_control_files.erase(path); }

  Root* root_of_wd(int wd);
  // Handles what the event says about a missing root's parent; true when it was only that.
  bool on_waiting_event(const InotifyEvent& event, TimePoint now, TreeChanges& out);
  void root_gone(Root& root, TimePoint now, TreeChanges& out);
  // Watches the root again when a folder of its name is there, else its nearest existing parent.
  void look_for(Root& root, TimePoint now, TreeChanges& out);
  void stop_waiting(Root& root);

  WatchTable& m_table;
  const WatchRules& m_rules;
  std::vector<Root> m_roots;
  std::unordered_map<int, std::string> m_dir_of_wd;
  std::map<std::string, int> m_wd_of_dir;  // ordered, so a subtree is one range
  std::vector<MovedAway> m_moved_away;
  std::set<std::string> m_control_files;  // ordered, so a subtree is one range
};

// The real table: watches on an inotify instance (which stays the caller's), folders read from
// the file system.
class InotifyWatches final : public WatchTable {
 public:
  explicit InotifyWatches(int inotify_fd) : m_fd(inotify_fd) {}
  int add_watch(const std::string& dir, bool follow) override;
  void remove_watch(int wd) override;
  void list(const std::string& dir, bool follow,
            const std::function<void(std::string path, bool is_dir)>& fn) override;

 private:
  int m_fd;
};

// Watches the folder `dir` on an inotify instance for what a tree needs; the descriptor or -errno.
int add_folder_watch(int inotify_fd, const std::string& dir, bool follow);

// The folder listing InotifyWatches uses, for tables of tests that list real folders.
void list_folder(const std::string& dir, bool follow,
                 const std::function<void(std::string path, bool is_dir)>& fn);

}  // namespace harbix::platform
