// The program's services that need no window: the settings and their state, the archive, the
// watch tasks, the network runner with the service link and the client id, the updater and the
// command tasks. Built in this one place from the data folder and the platform seams, by the
// program, the command runner and the tests alike.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "config/app_state.h"
#include "config/settings_file.h"
#include "core/clock.h"
#include "core/fs.h"
#include "core/task_runtime.h"
#include "crypto/fingerprint.h"
#include "main/services.h"
#include "net/http_client.h"
#include "net/network_jobs.h"
#include "platform/app.h"
#include "telemetry/client_id.h"
#include "telemetry/service.h"
#include "updater/updater.h"

namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

// What the core is built on; every reference outlives it.
struct CoreSeams {
  platform::App& app;  // the events' way to the pages
  platform::Opener& opener;
  platform::FolderDialog& folder_dialog;
  platform::Autostart& autostart;
  std::string service_base;         // the service's base address, fixed for the run
  std::string updater_key;          // the minisign key the updater trusts
  std::string executable;           // the path read at start; empty: an installation stops
  updater::Restart restart;         // empty: an installation does not restart
  std::optional<std::string> home;  // the home folder, where messenger folders are looked for
  net::HttpClient& http;
  Fs& fs;
  Clock& clock;
  const crypto::IdentitySource& identity;  // the settings are enciphered for it
};

class Core {
 public:
  // Reads the settings of `data_dir` (any file that cannot be read, deciphered or parsed yields
  // the defaults) and starts nothing: the watch tasks are started by the shell's setup.
  Core(std::filesystem::path data_dir, CoreSeams seams);
  ~Core();  // stop()
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // What the command bodies are handed; valid while the core lives.
  Services services();

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  config::SettingsStore& settings() { return m_settings; }
  config::AppState& state() { return m_state; }
  archive::Archive& archive() { return m_archive; }
  watcher::WatcherManager& watcher() { return *m_watcher; }
  net::NetworkJobs& network() { return m_network; }
  const telemetry::ServiceLink& service() const { return m_service; }
  const telemetry::ClientIdFile& client_id() const { return m_client_id; }
  updater::Updater& updater() { return m_updater; }
  TaskRuntime& tasks() { return *m_tasks; }

  // Stops every watcher (their tasks emit through the app, which must still exist).
  void stop_watchers();
  // The end, once: the network's jobs aborted (before anything they use goes), the command
  // tasks stopped (they use everything else), then the watchers.
  void stop();

 private:
  std::filesystem::path m_data_dir;
  CoreSeams m_seams;
  config::SettingsStore m_settings;
  config::AppState m_state;
  // Built once: filing, the archive commands and the watch tasks share its log lock and marks.
  archive::Archive m_archive;
  std::unique_ptr<watcher::WatcherManager> m_watcher;
  // Reports, the help refresh and the updater's transfers run here; quit aborts them.
  net::NetworkJobs m_network;
  telemetry::ServiceLink m_service;
  telemetry::ClientIdFile m_client_id;
  updater::Updater m_updater;
  std::unique_ptr<TaskRuntime> m_tasks;
};

}  // namespace harbix::main
