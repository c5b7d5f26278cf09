// A recursive file-change watcher. It reports what the program acts on in the same terms on every
// system: a file that was created, or that a rename gave a name, in a watched folder at any depth;
// the files of a folder moved or renamed into the tree count as given their names then. A file is
// reported once it is complete: at its rename into place, or for a created file when it is closed
// after writing; either way only once no one has it open for writing any more. Where that cannot
// be told (a file system without leases, a file of another user), once its size and modification
// time have stayed the same for 2 s. Then its path must stay quiet for a moment and still name the
// same file, unchanged (platform/quiet_period.h); an empty file waits for content, and a file
// beside its control file (WatchRules) waits until that is gone.
//
// When a watched folder itself goes away (deleted, renamed away, unmounted), the watcher says so,
// waits for a folder of that name at its nearest existing parent and, once one is there, watches
// it again, reports what came into it meanwhile and says that it is back.
//
// All watchers of the process share one reader thread on one inotify instance, which drains the
// system's notifications into each watcher's queue (so a long filing never overflows the kernel's
// queue); each watcher has a filer thread of its own that hands its queued notifications to the
// handler one after another (files queued together may come as one event with several paths).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"

namespace harbix::platform {

enum class WatchEventKind {
  create,     // a new file or folder
  rename_to,  // the new name of something renamed or moved into the tree
};

// What the watcher's last look at a reported file saw (it was a regular file then), and when.
struct SeenFile {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::chrono::steady_clock::time_point at{};
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::create;
  std::vector<std::string> paths;
  // One for each path, or none.
  std::vector<SeenFile> seen = {};
};

// Something went wrong while watching (a lost event queue, a folder that could not be watched).
struct WatchError {
  std::string message;
  std::vector<std::string> paths;
};

// A watched folder itself went away (`present` false), or a folder of its name is watched again.
struct WatchFolderState {
  std::string folder;
  bool present = false;
};

using WatchNotification = std::variant<WatchEvent, WatchError, WatchFolderState>;

// The owner's rules about names: which folders are left alone, and which control files keep the
// file beside them unfinished. The default leaves nothing out.
class WatchRules {
 public:
  virtual ~WatchRules() = default;
  // A folder below a watched one with this name is not watched, nor anything in it.
  virtual bool leaves_out_folder(std::string_view) const { return false; }
  // The name of the control file that keeps the file `name` unfinished while it exists beside it.
  virtual std::optional<std::string> control_file_for(std::string_view) const { return {}; }
  // The name of the file that the control file `name` keeps unfinished.
  virtual std::optional<std::string> file_held_by(std::string_view) const { return {}; }
};

// No rules.
const WatchRules& no_watch_rules();

// Called on the watcher's filer thread, one notification at a time. `stop` is requested when the
// watcher is being stopped: a handler with several things to do checks it between them.
using WatchHandler = std::function<void(const WatchNotification&, std::stop_token stop)>;

class FileWatcher {
 public:
  // Joins the process's notifier (opening it and its reader for the first watcher) and starts the
  // filer; fails with the system's error text, followed, for a system limit, by which one and how
  // to raise it.
  // `rules` must outlive the watcher.
  static Result<std::unique_ptr<FileWatcher>> create(WatchHandler handler,
                                                     const WatchRules& rules = no_watch_rules());

  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;
  // Stops: see stop().
  ~FileWatcher();

  // Watches `path` (a folder; a symbolic link given here is followed) and every folder below it.
  // Links inside the tree are never followed. Fails with the system's error text when `path`
  // itself cannot be watched, or when the system's limit of watches is reached (then followed by
  // the limit's name and how to raise it).
  Status watch_recursive(const std::string& path);

  // Leaves the reader, lets the handler finish the notification it is in (it sees the stop
  // request), drops what is still queued and joins the filer. Never call it from the handler.
  void stop();

  class Impl;

 private:
  explicit FileWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace harbix::platform
