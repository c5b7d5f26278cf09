// The program's one way to end and to restart. The quit items of both menus, the page's quit
// button (process.exit), the page's process.restart and the updater's restart all come here, so
// that the stop order lives in one place: filings cancelled, network jobs aborted, watchers
// stopped, later starts no longer answered (and, for a restart, the data folder given up), the
// windows hidden; then the successor, for a restart, and the end of the event loop. A backstop
// ends the process with the same code when the stop, or the work still running after the loop,
// overruns its limit: quitting never waits on a stuck filing or another process.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/app.h"

namespace harbix::archive {
class Archive;
}
namespace harbix::net {
class NetworkJobs;
}
namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

struct LifeCycleParts {
  platform::App& app;
  archive::Archive* archive = nullptr;
  net::NetworkJobs* network = nullptr;
  watcher::WatcherManager* watchers = nullptr;
  // Later starts are no longer answered (main thread).
  std::function<void()> stop_answering;
  // The data folder is given up, for a successor this process starts (any thread).
  std::function<void()> give_up_folder;
  // The executable recorded at start, and how a successor is started (updater::start_program).
  std::string executable;
  std::function<Status(const std::string&)> start_program;
  // Ends the process at once with the code (std::_Exit in the program); empty: no backstop.
  std::function<void(int)> force_exit;
  // From the request to the backstop.
  std::chrono::milliseconds limit{900};
};

class LifeCycle {
 public:
  explicit LifeCycle(LifeCycleParts parts);
  LifeCycle(const LifeCycle&) = delete;
  LifeCycle& operator=(const LifeCycle&) = delete;

  // From any thread: the stop order runs on the main thread, then the event loop ends with
  // `code`. Only the first quit or restart counts.
  void quit(int code);
  // Fails, and stops nothing, when the recorded executable cannot be started; else as quit
  // with 0, the successor started in a session of its own once the data folder is given up.
  Status restart();

  bool ending() const { return m_ending.load(); }

 private:
  struct Shared;
  void begin(int code, bool restart);
  void stop(int code, bool restart);

  LifeCycleParts m_parts;
  std::atomic<bool> m_ending{false};
  // Shared with the backstop's thread, which may outlive this object at the process's end.
  std::shared_ptr<Shared> m_shared;
};

}  // namespace harbix::main
