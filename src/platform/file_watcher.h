// A recursive file-change watcher. It reports what the program acts on in the same terms on every
// system: a file that was created, or that a rename gave a name, in a watched folder at any depth.
// A file is reported once it is complete: at its rename into place, or for a created file when it
// is closed after writing; either way only once no one has it open for writing any more. Where
// that cannot be told (a file system without leases, a file of another user), once its size and
// modification time have stayed the same for 2 s. Then its path must stay quiet for a moment and
// still name the same file, unchanged (platform/quiet_period.h); an empty file waits for content.
//
// All watchers of the process share one reader thread on one inotify instance, which drains the
// system's notifications into each watcher's queue (so a long filing never overflows the kernel's
// queue); each watcher has a filer thread of its own that hands its queued notifications to the
// handler one after another (files queued together may come as one event with several paths).
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"

namespace harbix::platform {

enum class WatchEventKind {
  create,     // a new file or folder
  rename_to,  // the new name of something renamed or moved into the tree
};

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::create;
  std::vector<std::string> paths;
};

// Something went wrong while watching (a lost event queue, a folder that could not be watched).
struct WatchError {
  std::string message;
  std::vector<std::string> paths;
};

using WatchNotification = std::variant<WatchEvent, WatchError>;

// Called on the watcher's filer thread, one notification at a time. `stop` is requested when the
// watcher is being stopped: a handler with several things to do checks it between them.
using WatchHandler = std::function<void(const WatchNotification&, std::stop_token stop)>;

class FileWatcher {
 public:
  // Joins the process's notifier (opening it and its reader for the first watcher) and starts the
  // filer; fails with the system's error text, followed, for a system limit, by which one and how
  // to raise it.
  static Result<std::unique_ptr<FileWatcher>> create(WatchHandler handler);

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
