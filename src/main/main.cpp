// The entry of the program: start-up in its fixed order, then the GTK event loop until quit.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "archive/messenger_paths.h"
#include "core/clock.h"
#include "core/data_dir.h"
#include "core/fs.h"
#include "core/log.h"
#include "crypto/fingerprint.h"
#include "harbix/build_config.h"
#include "main/context_thread.h"
#include "main/product.h"
#include "main/program.h"
#include "main/windows.h"
#include "net/curl_client.h"
#include "net/service_base.h"
#include "platform/app_context.h"
#include "platform/app_gtk.h"
#include "platform/autostart_linux.h"
#include "platform/instance_linux.h"
#include "platform/page_files.h"
#include "platform/process_linux.h"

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
  // Before anything reads the environment, and before any thread starts.
  settle_home_environment();
  platform::tune_page_engine();
  log::init();
  // Read before an update can replace the file; the restart and launch at login name it.
  const std::string executable = platform::read_executable_path();
  // The data folder is taken from the environment once, and checked before anything is read
  // there; everything below is handed it.
  const auto data_dir = main::open_data_folder();
  if (!data_dir) return kExitNotStarted;
  // One program per data folder, decided before the settings are read: a later start brings the
  // running program's panel forward, and never runs beside it.
  auto claim = platform::claim_instance(*data_dir, kAnswerWait);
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

  // Made before the app and gone after it: the pages' process operations reach it.
  std::optional<main::Program> program;
  platform::GtkAppOptions options;
  options.data_dir = *data_dir;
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
  options.on_exit_request = [&program](int code) {
    if (program) program->quit(code);
  };
  options.on_restart_request = [&program]() -> Status {
    if (!program) return fail("the program is not running");
    return program->restart();
  };
  auto app = std::make_unique<platform::GtkApp>(std::move(options));

  auto opener = platform::make_gio_opener();
  auto folder_dialog = platform::make_gtk_folder_dialog();
  // Launch at login names the path read at start, the one a restart starts too.
  platform::XdgAutostart autostart{platform::autostart_dir(), real_fs(), executable};
  platform::LaterStarts later_starts(*instance);
  program.emplace(*data_dir, main::ProgramSeams{
                                 .app = *app,
                                 .opener = *opener,
                                 .folder_dialog = *folder_dialog,
                                 .autostart = autostart,
                                 .http = net::curl_http_client(),
                                 .fs = real_fs(),
                                 .clock = real_clock(),
                                 .identity = crypto::system_identity(),
                                 .service_base = service_base,
                                 .updater_key = std::string(main::product::updater_public_key()),
                                 .home = archive::profile_folder(),
                                 .windows = context.windows,
                                 .shell = platform::make_gtk_shell(context.identifier),
                                 .later_starts = main::LaterStarts{
                                     .listen =
                                         [&later_starts](std::function<void()> on_show) {
                                           later_starts.listen(std::move(on_show));
                                         },
                                     .stop_answering =
                                         [&instance, &later_starts] {
                                           later_starts.stop();
                                           instance->close_channel();
                                         },
                                     .give_up_folder = [&instance] { instance->release(); },
                                 },
                                 .executable = executable,
                                 .start_program = platform::start_program,
                                 .force_exit = [](int code) { std::_Exit(code); },
                             });
  if (auto s = program->start(); !s) fatal("Failed to setup app: " + s.error());
  const int code = app->run();
  // The stop has run (a loop that ended otherwise stops the parts here); the parts go, then the
  // app with its windows.
  program.reset();
  app.reset();
  // Nothing is left to run at exit: the static destructors and exit handlers only cost the quit
  // time (a few hundred milliseconds here).
  std::fflush(nullptr);
  std::_Exit(code);
}
