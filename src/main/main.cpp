// The entry of the program: start-up in its fixed order, then the GTK event loop until quit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "archive/messenger_paths.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/fs.h"
#include "core/log.h"
#include "crypto/fingerprint.h"
#include "harbix/build_config.h"
#include "main/context_thread.h"
#include "main/core.h"
#include "main/dispatcher.h"
#include "main/life_cycle.h"
#include "main/product.h"
#include "main/shell.h"
#include "main/windows.h"
#include "net/curl_client.h"
#include "net/service_base.h"
#include "telemetry/help_contacts.h"
#include "telemetry/reports.h"
#include "updater/restart.h"
#include "platform/app_context.h"
#include "platform/app_gtk.h"
#include "platform/autostart_linux.h"
#include "platform/instance_linux.h"
#include "platform/page_files.h"

namespace {

using namespace harbix;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(1);
}

// Closing the main panel only hides it; the other windows close for good.
bool handle_window_event(platform::Window& window) {
  if (window.label() != main::windows::kMain) return false;
  (void)window.hide();
  return true;
}

// The main panel's size limits from the window table.
std::pair<std::pair<double, double>, std::pair<double, double>> main_limits(
    const platform::AppContext& context) {
  for (const auto& w : context.windows) {
    if (w.label == main::windows::kMain && w.min_size && w.max_size) {
      return {*w.min_size, *w.max_size};
    }
  }
  return {{1, 1}, {1e5, 1e5}};
}

// How long a later start waits for the running program's answer.
constexpr std::chrono::seconds kAnswerWait{5};
// The exit code of a start that does not go on because the data folder is not its own.
constexpr int kExitNotStarted = 1;

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) == "1";
}

}  // namespace

int main() {
  const auto started = std::chrono::steady_clock::now();
  platform::tune_page_engine();
  log::init();
  // Read before an update can replace the file; the restart and launch at login name it.
  const std::string executable = updater::read_executable_path();
  // The data folder is taken from the environment once; everything below is handed it.
  const std::filesystem::path data_dir = harbix::data_dir();
  // One program per data folder, decided before the settings are read: a later start brings the
  // running program's panel forward, and never runs beside it.
  auto claim = platform::claim_instance(data_dir, kAnswerWait);
  switch (claim.kind) {
    case platform::InstanceClaim::Kind::owner: break;
    case platform::InstanceClaim::Kind::handed_over: return 0;
    case platform::InstanceClaim::Kind::busy:
    case platform::InstanceClaim::Kind::refused:
      std::fprintf(stderr, "%s\n", claim.message.c_str());
      return kExitNotStarted;
  }
  const std::unique_ptr<platform::InstanceOwner> instance = std::move(claim.owner);
  net::init_http();
  // Fixed now: a refused override is reported once, at start.
  const std::string service_base = net::service_base_from_environment();

  platform::AppContext context = main::build_context_on_thread(
      [] { return main::product::app_context(platform::embedded_page_files()); });

  if (auto s = platform::init_gtk(); !s) fatal("error while running the application: " + s.error());

  platform::GtkAppOptions options;
  options.data_dir = data_dir;
  options.page_files = context.page_files;
  options.product_name = context.product_name;
  options.default_icon = context.default_icon;
  options.version = context.version;
  options.granted_windows = context.granted_windows;
  options.service_base_url = service_base;
  options.automation = env_flag("HARBIX_AUTOMATION");
  options.automation_window = std::string(main::windows::kMain);
  options.started = started;
  options.on_close_request = handle_window_event;
  // The life cycle needs the app; the pages' process operations reach it once it exists.
  std::optional<main::LifeCycle> life;
  options.on_exit_request = [&life](int code) { life->quit(code); };
  options.on_restart_request = [&life] { return life->restart(); };
  auto app = std::make_unique<platform::GtkApp>(std::move(options));

  auto opener = platform::make_gio_opener();
  auto folder_dialog = platform::make_gtk_folder_dialog();
  // Launch at login names the path read at start, the one a restart starts too.
  platform::XdgAutostart autostart{platform::autostart_dir(), real_fs(), executable};
  main::Core core(data_dir,
                  main::CoreSeams{.app = *app,
                                  .opener = *opener,
                                  .folder_dialog = *folder_dialog,
                                  .autostart = autostart,
                                  .service_base = service_base,
                                  .updater_key = std::string(main::product::updater_public_key()),
                                  .executable = executable,
                                  .restart = [&life] { return life->restart(); },
                                  .home = archive::profile_folder(),
                                  .http = net::curl_http_client(),
                                  .fs = real_fs(),
                                  .clock = real_clock(),
                                  .identity = crypto::system_identity()});
  // Under the instance lock, before any filing: what killed runs left in the data folder.
  archive::tidy_data_folder(core.archive());
  platform::LaterStarts later_starts(*instance);
  life.emplace(main::LifeCycleParts{
      .app = *app,
      .archive = &core.archive(),
      .network = &core.network(),
      .watchers = &core.watcher(),
      .stop_answering =
          [&instance, &later_starts] {
            later_starts.stop();
            instance->close_channel();
          },
      .give_up_folder = [&instance] { instance->release(); },
      .executable = executable,
      .start_program = updater::start_program,
      .force_exit = [](int code) { std::_Exit(code); },
  });
  // The dispatcher needs the app, so the app gets its handler once both exist.
  app->set_command_handler(main::make_invoke_handler(core.services()));

  // The main panel opens at its stored size where that is usable (the setup hook applies it as
  // well), so that it never shows at the configured size first.
  const auto [min_size, max_size] = main_limits(context);
  const auto stored_size = core.state().read(
      [](const config::AppConfig& c) { return c.main_window_size; });
  for (auto window : context.windows) {
    if (window.label == main::windows::kMain && stored_size) {
      if (auto size = main::usable_window_size(*stored_size, min_size, max_size)) {
        window.width = size->first;
        window.height = size->second;
      }
    }
    auto made = app->create_window(window);
    if (!made) fatal("Failed to setup app: " + made.error());
  }

  auto shell = platform::make_gtk_shell(context.identifier);
  const main::ShellServices shell_services{
      .state = core.state(),
      .watcher = core.watcher(),
      .app = *app,
      .shell = *shell,
      .autostart = autostart,
      .main_min_size = min_size,
      .main_max_size = max_size,
      .fetch_help_contacts =
          [&core] { telemetry::fetch_help_contacts(core.state(), core.service()); },
      .send_usage_report =
          [&core] {
            telemetry::send_usage_report(core.state(), core.archive(), core.service(),
                                         core.client_id());
          },
      .quit = [&life](int code) { life->quit(code); },
  };
  if (auto s = main::setup_app(shell_services); !s) fatal("Failed to setup app: " + s.error());
  later_starts.listen([&app = *app] {
    if (auto main = app.get_window(main::windows::kMain)) {
      (void)main->show();
      (void)main->set_focus();
    }
  });
  const int code = app->run();
  // The life cycle has stopped the work; what still runs gets the rest of its limit.
  later_starts.stop();
  core.stop();  // the network's jobs, the tasks, then the watchers (they emit through the app)
  shell.reset();
  app.reset();
  // Nothing is left to run at exit: the static destructors and exit handlers only cost the quit
  // time (a few hundred milliseconds here).
  std::fflush(nullptr);
  std::_Exit(code);
}
