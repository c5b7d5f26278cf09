#include "main/life_cycle.h"

#include <unistd.h>

#include <thread>

#include "archive/archive.h"
#include "core/system_error.h"
#include "main/windows.h"
#include "net/network_jobs.h"
#include "updater/texts.h"
#include "watcher/watcher_manager.h"

namespace harbix::main {

struct LifeCycle::Shared {
  std::function<void()> give_up_folder;
  std::string executable;
  std::function<Status(const std::string&)> start_program;
  std::function<void(int)> force_exit;
  std::atomic<bool> successor_started{false};

  // Once, from the main thread's stop or from the backstop, whichever comes first.
  void start_successor() {
    if (successor_started.exchange(true)) return;
    if (give_up_folder) give_up_folder();
    // Checked before anything stopped; nothing better is left to do if it fails now.
    if (start_program) (void)start_program(executable);
  }
};

LifeCycle::LifeCycle(LifeCycleParts parts)
    : m_parts(std::move(parts)), m_shared(std::make_shared<Shared>()) {
  m_shared->give_up_folder = m_parts.give_up_folder;
  m_shared->executable = m_parts.executable;
  m_shared->start_program = m_parts.start_program;
  m_shared->force_exit = m_parts.force_exit;
}

void LifeCycle::quit(int code) { begin(code, false); }

Status LifeCycle::restart() {
  if (m_parts.executable.empty()) return fail(std::string(updater::texts::kNoExecutablePath));
  if (::access(m_parts.executable.c_str(), X_OK) != 0) {
    return fail(updater::texts::kRestartFailed, last_system_error_text());
  }
  begin(0, true);
  return {};
}

void LifeCycle::begin(int code, bool restart) {
  if (m_ending.exchange(true)) return;
  if (m_shared->force_exit) {
    std::thread([shared = m_shared, limit = m_parts.limit, code, restart] {
      std::this_thread::sleep_for(limit);
      if (restart) shared->start_successor();
      shared->force_exit(code);
    }).detach();
  }
  m_parts.app.run_on_main([this, code, restart] { stop(code, restart); });
}

void LifeCycle::stop(int code, bool restart) {
  // 1. Filings: the pending ones are not begun, the running ones end at their next safe point.
  if (m_parts.archive) m_parts.archive->cancel();
  // 2. Network jobs: aborted and joined.
  if (m_parts.network) m_parts.network->shutdown();
  // 3. Watchers: each filer ends at its next safe point, then is joined.
  if (m_parts.watchers) {
    for (const auto& task : m_parts.watchers->running_tasks()) m_parts.watchers->stop_task(task.id);
  }
  // 4. The instance: a start from now on waits for the lock, not for an answer.
  if (m_parts.stop_answering) m_parts.stop_answering();
  // 5. The windows.
  for (const auto label : {windows::kMain, windows::kSettings, windows::kTheme}) {
    if (auto window = m_parts.app.get_window(label)) (void)window->hide();
  }
  if (restart) m_shared->start_successor();
  m_parts.app.exit(code);
}

}  // namespace harbix::main
