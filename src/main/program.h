// The program's life in one place: its parts made in their start order, and the one stop order
// that ends them in reverse. The program (GTK), the command runner and the unit tests (headless)
// all build their parts here from the platform seams they bring.
//
// Start (the constructor, then start()):
//   1. the settings, read from the data folder (any file that cannot be read, deciphered or
//      parsed yields the defaults)
//   2. the archive
//   3. the command tasks
//   4. the network runner, the service link, the client id and the updater
//   5. the watcher manager, empty
//   then the data folder is tidied of what killed runs left (before any filing)
//   6. the commands, handed to the app
//   7. the windows of the table, the main panel at its stored size
//   8. with a shell: the setup hook (tray, menus, the main panel's look, launch at login, the
//      start-up tasks, the enabled watch tasks)
//   9. with later starts: they are answered
// Stop (stop(), or quit() and restart() from any thread), once, on the main thread: the filings
// are cancelled first, so that each part below ends at its next safe point; then
//   9. later starts are no longer answered
//   8. the watch tasks stop (each filer is joined)
//   7. the windows are hidden
//   6. the commands are refused
//   4. the network's jobs are aborted and joined
//   3. the command tasks not begun are dropped, the running ones joined
// and, for a restart, the data folder is given up and the successor started; the event loop
// ends with the code. The parts themselves go with this object, in reverse order of making,
// after the app no longer holds its handler: nothing refers to a part that is gone.
//
// A backstop ends the process with the same code when the stop of a quit or restart overruns
// its limit: quitting never waits on a stuck filing or another process.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "config/app_state.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/fs.h"
#include "core/task_runtime.h"
#include "crypto/fingerprint.h"
#include "main/command.h"
#include "main/dispatcher.h"
#include "main/services.h"
#include "main/shell.h"
#include "net/http_client.h"
#include "net/network_jobs.h"
#include "platform/app.h"
#include "platform/shell.h"
#include "telemetry/client_id.h"
#include "telemetry/service.h"
#include "updater/updater.h"
#include "watcher/watcher_manager.h"

namespace harbix::main {

// The single-instance channel of the data folder, where the program holds it (empty elsewhere).
struct LaterStarts {
  // From now on `on_show` runs on the main thread for each later start asking for the panel.
  std::function<void(std::function<void()> on_show)> listen{};
  // Later starts are no longer answered, so that they wait for the lock (main thread).
  std::function<void()> stop_answering{};
  // The data folder is given up, for a successor this process starts (any thread).
  std::function<void()> give_up_folder{};
};

// What the program is built on; every reference outlives it.
struct ProgramSeams {
  platform::App& app;  // the windows, the main thread and the events' way to the pages
  platform::Opener& opener;
  platform::FolderDialog& folder_dialog;
  platform::Autostart& autostart;
  net::HttpClient& http;
  Fs& fs;
  Clock& clock;
  const crypto::IdentitySource& identity;         // the settings are enciphered for it
  std::string service_base{};                     // the service's base address, fixed for the run
  std::string updater_key{};                      // the minisign key the updater trusts
  std::optional<std::string> home{};              // where messenger folders are looked for
  std::vector<platform::WindowConfig> windows{};  // made at start, in this order
  std::vector<CommandEntry> commands = command_table();
  // The tray and the menus; without one no setup hook runs (the command runner, most tests).
  std::unique_ptr<platform::Shell> shell{};
  LaterStarts later_starts{};
  // The executable recorded at start: a restart starts it, an update replaces it. Empty: a
  // restart is refused and an installation stops before it writes.
  std::string executable{};
  // How a successor is started (platform::start_program in the program).
  std::function<Status(const std::string&)> start_program{};
  // Ends the process at once with the code (std::_Exit in the program); empty: no backstop.
  std::function<void(int)> force_exit{};
  // From a quit's or restart's request to the backstop.
  std::chrono::milliseconds stop_limit{900};
};

// The data folder a start works on (core/data_dir.h), made and checked before anything is read
// there: nothing, after one line on standard error, when there is none, when it belongs to
// another user or when it cannot be made or checked; a loose one of the user's is made private,
// with one line saying so.
std::optional<std::filesystem::path> open_data_folder();

class Program {
 public:
  // Steps 1 to 5: reads the settings of `data_dir`; starts nothing.
  Program(std::filesystem::path data_dir, ProgramSeams seams);
  ~Program();  // stop(0) when not stopped yet, on the main thread
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Steps 6 to 9, on the main thread. Fails when a window cannot be made or the shell's tray or
  // menus cannot be built (the program ends then); what came before stays, for stop().
  Status start();

  // From any thread: the stop order runs on the main thread, then the event loop ends with
  // `code`. Only the first quit or restart counts.
  void quit(int code);
  // Fails, and stops nothing, when the recorded executable cannot be started; else as quit
  // with 0, the successor started in a session of its own once the data folder is given up.
  Status restart();
  // The stop order now, on the main thread, then the end of the event loop with `code`; once
  // (a later call, or a quit's stop after it, does nothing).
  void stop(int code);

  bool ending() const { return m_ending.load(); }
  bool stopped() const { return m_stopped; }

  // What the command bodies are handed.
  Services services();
  Dispatcher& dispatcher() { return *m_dispatcher; }
  // The shell's handlers' services; present once start() has run with a shell.
  const ShellServices* shell_services() const { return m_shell_services.get(); }
  platform::Shell* shell() { return m_shell.get(); }

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  config::SettingsStore& settings() { return m_settings; }
  config::AppState& state() { return m_state; }
  archive::Archive& archive() { return m_archive; }
  TaskRuntime& tasks() { return m_tasks; }
  net::NetworkJobs& network() { return m_network; }
  const telemetry::ServiceLink& service() const { return m_service; }
  const telemetry::ClientIdFile& client_id() const { return m_client_id; }
  updater::Updater& updater() { return m_updater; }
  watcher::WatcherManager& watcher() { return m_watcher; }

 private:
  struct Shared;
  void begin(int code, bool restart);
  void stop_parts();
  void show_main_panel();

  std::filesystem::path m_data_dir;
  ProgramSeams m_seams;
  // 1.
  config::SettingsStore m_settings;
  config::AppState m_state;
  // 2. Built once: filing, the archive commands and the watch tasks share its log lock and marks.
  archive::Archive m_archive;
  // 3.
  TaskRuntime m_tasks;
  // 4. Reports, the help refresh and the updater's transfers run here; quit aborts them.
  net::NetworkJobs m_network;
  telemetry::ServiceLink m_service;
  telemetry::ClientIdFile m_client_id;
  updater::Updater m_updater;
  // 5.
  watcher::WatcherManager m_watcher;
  // 6.
  std::shared_ptr<Dispatcher> m_dispatcher;
  // 8. The shell goes first: its handlers refer to the services below it.
  std::unique_ptr<ShellServices> m_shell_services;
  std::unique_ptr<platform::Shell> m_shell;

  std::atomic<bool> m_ending{false};
  bool m_stopped = false;
  // Shared with the backstop's thread, which may outlive this object at the process's end.
  std::shared_ptr<Shared> m_shared;
};

}  // namespace harbix::main
