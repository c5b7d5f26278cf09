/*
 * Builds Core's services in member order, each initializer using members built before it. The
 * settings are loaded into the state, the archive is built before the watcher manager that takes
 * it, and the network runner before the service link and the updater. services() hands out
 * references into these members, and stop tears down the network, the tasks and the watchers.
 */
#include "main/core.h"

#include <utility>

#include "watcher/watcher_manager.h"

namespace harbix::main {

// The members are initialized in their declaration order in core.h, which is what lets later
// initializers use m_data_dir, m_seams, m_settings, m_archive and m_network.
Core::Core(std::filesystem::path data_dir, CoreSeams seams)
    : m_data_dir(std::move(data_dir)),
      m_seams(std::move(seams)),
      m_settings(m_data_dir, m_seams.identity, m_seams.fs),
      m_state(m_settings.load(), m_settings),
      m_archive(m_data_dir, m_seams.fs, m_seams.clock),
      m_watcher(std::make_unique<watcher::WatcherManager>(m_archive)),
      m_service{m_seams.http, m_network, m_seams.service_base},
      m_client_id{m_data_dir, m_seams.fs},
      m_updater(updater::program_updater_settings(m_service.base_url, m_seams.updater_key,
                                                  m_seams.executable),
                m_seams.http, m_network, m_seams.app, m_seams.restart),
      m_tasks(std::make_unique<TaskRuntime>()) {}

// The resets inside stop do nothing on a second call, because the pointers are already null.
Core::~Core() { stop(); }

Services Core::services() {
  return Services{.data_dir = m_data_dir,
                  .home = m_seams.home,
                  .settings = m_settings,
                  .state = m_state,
                  .archive = m_archive,
                  .watcher = *m_watcher,
                  .app = m_seams.app,
                  .opener = m_seams.opener,
                  .folder_dialog = m_seams.folder_dialog,
                  .autostart = m_seams.autostart,
                  .tasks = *m_tasks,
                  .service = m_service,
                  .client_id = m_client_id,
                  .updater = m_updater};
}

// Destroys the manager together with its watchers; a later stop finds the pointer empty.
void Core::stop_watchers() { m_watcher.reset(); }

void Core::stop() {
  // The network goes first, so its jobs end before the tasks and watchers they may use are
  // destroyed.
  m_network.shutdown();
  m_tasks.reset();
  m_watcher.reset();
}

}  // namespace harbix::main
