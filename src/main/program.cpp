#include "main/program.h"

#include <cstdio>
#include <string_view>
#include <thread>
#include <utility>

#include "core/data_dir.h"
#include "main/windows.h"
#include "platform/process_linux.h"
#include "telemetry/help_contacts.h"
#include "telemetry/reports.h"
#include "updater/texts.h"

namespace harbix::main {
namespace {

// The main panel's size limits from the window table.
std::pair<std::pair<double, double>, std::pair<double, double>> main_limits(
    const std::vector<platform::WindowConfig>& windows) {
  for (const auto& w : windows) {
    if (w.label == windows::kMain && w.min_size && w.max_size) return {*w.min_size, *w.max_size};
  }
  return {{1, 1}, {1e5, 1e5}};
}

void say(const std::string& line) {
  std::fprintf(stderr, "harbix: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::optional<std::filesystem::path> open_data_folder() {
  constexpr std::string_view kEnds = "; this start ends";
  const auto dir = data_dir();
  if (!dir) {
    say("no data folder: neither XDG_DATA_HOME nor the home folder is an absolute path" +
        std::string(kEnds));
    return std::nullopt;
  }
  const DataDirCheck check = secure_data_dir(*dir);
  switch (check.kind) {
    case DataDirCheck::Kind::ready: return dir;
    case DataDirCheck::Kind::tightened: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(check.old_mode));
      say("the data folder " + dir->string() + " was open to others (mode " + mode +
          "); it is now 0700");
      return dir;
    }
    case DataDirCheck::Kind::foreign:
      say("the data folder " + dir->string() + " belongs to another user (uid " +
          std::to_string(check.owner) + ")" + std::string(kEnds));
      return std::nullopt;
    case DataDirCheck::Kind::unusable: break;
  }
  say("cannot use the data folder " + dir->string() + ": " + check.error + std::string(kEnds));
  return std::nullopt;
}

struct Program::Shared {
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

Program::Program(std::filesystem::path data_dir, ProgramSeams seams)
    : m_data_dir(std::move(data_dir)),
      m_seams(std::move(seams)),
      m_settings(m_data_dir, m_seams.identity, m_seams.fs),
      m_state(m_settings.load(), m_settings),
      m_archive(m_data_dir, m_seams.fs, m_seams.clock),
      m_service{m_seams.http, m_network, m_seams.service_base},
      m_client_id{m_data_dir, m_seams.fs},
      m_updater(updater::program_updater_settings(m_service.base_url, m_seams.updater_key,
                                                  m_seams.executable),
                m_seams.http, m_network, m_seams.app,
                m_seams.executable.empty() ? updater::Restart()
                                           : updater::Restart([this] { return restart(); })),
      m_watcher(m_archive),
      m_dispatcher(Dispatcher::create(std::move(m_seams.commands), services())),
      m_shell(std::move(m_seams.shell)),
      m_shared(std::make_shared<Shared>()) {
  m_shared->give_up_folder = m_seams.later_starts.give_up_folder;
  m_shared->executable = m_seams.executable;
  m_shared->start_program = m_seams.start_program;
  m_shared->force_exit = m_seams.force_exit;
}

Program::~Program() {
  stop(0);
  m_seams.app.set_command_handler(nullptr);
}

Services Program::services() {
  return Services{.data_dir = m_data_dir,
                  .home = m_seams.home,
                  .settings = m_settings,
                  .state = m_state,
                  .archive = m_archive,
                  .watcher = m_watcher,
                  .app = m_seams.app,
                  .opener = m_seams.opener,
                  .folder_dialog = m_seams.folder_dialog,
                  .autostart = m_seams.autostart,
                  .tasks = m_tasks,
                  .service = m_service,
                  .client_id = m_client_id,
                  .updater = m_updater};
}

Status Program::start() {
  // Before any filing (the program holds the instance lock by now): what killed runs left in
  // the data folder. Only what no live process writes goes: the command runner may run beside
  // the program.
  archive::tidy_data_folder(m_archive);

  // 6. The commands: the dispatcher stays this object's; the app holds a handler onto it.
  m_seams.app.set_command_handler([dispatcher = m_dispatcher](platform::CommandRequest request) {
    return dispatcher->invoke_handler(std::move(request));
  });

  // 7. The windows. The main panel opens at its stored size where that is usable (the setup hook
  // applies it as well), so that it never shows at the configured size first.
  const auto [min_size, max_size] = main_limits(m_seams.windows);
  const auto stored = m_state.read([](const config::AppConfig& c) { return c.main_window_size; });
  for (auto window : m_seams.windows) {
    if (window.label == windows::kMain && stored) {
      if (auto size = usable_window_size(*stored, min_size, max_size)) {
        window.width = size->first;
        window.height = size->second;
      }
    }
    auto made = m_seams.app.create_window(window);
    if (!made) return std::move(made).take_error();
  }

  // 8. The setup hook.
  if (m_shell) {
    m_shell_services = std::make_unique<ShellServices>(ShellServices{
        .state = m_state,
        .watcher = m_watcher,
        .app = m_seams.app,
        .shell = *m_shell,
        .autostart = m_seams.autostart,
        .main_min_size = min_size,
        .main_max_size = max_size,
        .fetch_help_contacts = [this] { telemetry::fetch_help_contacts(m_state, m_service); },
        .send_usage_report =
            [this] { telemetry::send_usage_report(m_state, m_archive, m_service, m_client_id); },
        .quit = [this](int code) { quit(code); },
    });
    if (auto set_up = setup_app(*m_shell_services); !set_up) return set_up;
  }

  // 9. Later starts.
  if (m_seams.later_starts.listen) m_seams.later_starts.listen([this] { show_main_panel(); });
  return {};
}

void Program::show_main_panel() {
  if (auto main = m_seams.app.get_window(windows::kMain)) {
    (void)main->show();
    (void)main->set_focus();
  }
}

void Program::quit(int code) { begin(code, false); }

Status Program::restart() {
  if (m_seams.executable.empty()) return fail(std::string(updater::texts::kNoExecutablePath));
  if (auto startable = platform::check_startable(m_seams.executable); !startable) {
    return fail(updater::texts::kRestartFailed, startable.error());
  }
  begin(0, true);
  return {};
}

void Program::begin(int code, bool restart) {
  if (m_ending.exchange(true)) return;
  if (m_shared->force_exit) {
    std::thread([shared = m_shared, limit = m_seams.stop_limit, code, restart] {
      std::this_thread::sleep_for(limit);
      if (restart) shared->start_successor();
      shared->force_exit(code);
    }).detach();
  }
  m_seams.app.run_on_main([this, code, restart] {
    const bool first = !m_stopped;
    stop_parts();
    if (!first) return;
    if (restart) m_shared->start_successor();
    m_seams.app.exit(code);
  });
}

void Program::stop(int code) {
  if (m_stopped) return;
  m_ending = true;
  stop_parts();
  m_seams.app.exit(code);
}

void Program::stop_parts() {
  if (m_stopped) return;
  m_stopped = true;
  // The signal first: the pending filings are not begun, the running ones end at their next
  // safe point, so that each join below is short.
  m_archive.cancel();
  // 9.
  if (m_seams.later_starts.stop_answering) m_seams.later_starts.stop_answering();
  // 8. Each filer ends at its next safe point, then is joined.
  for (const auto& task : m_watcher.running_tasks()) m_watcher.stop_task(task.id);
  // 7.
  for (const auto label : {windows::kMain, windows::kSettings, windows::kTheme}) {
    if (auto window = m_seams.app.get_window(label)) (void)window->hide();
  }
  // 6. A request that comes from now on is answered that the program is ending.
  m_dispatcher->close();
  // 4. Aborted first: a command task may wait on a transfer.
  m_network.shutdown();
  // 3.
  m_tasks.stop();
}

}  // namespace harbix::main
