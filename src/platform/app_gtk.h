// The GTK + WebKitGTK backend of the application seam: the real program's windows, page scheme,
// bridge and dialogs. Everything here runs on the GTK main thread unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/app.h"
#include "platform/page_files.h"
#include "platform/shell.h"

namespace harbix::platform {

class InstanceOwner;

// Tunes the pages' script engine through the environment the web process inherits. Call first
// in main(), before any thread starts: setenv is not safe beside another thread's getenv.
void tune_page_engine();

// Picks the X11 backend (XWayland under Wayland: positions, keep-above, drags and the global
// cursor need it) and initialises GTK. Call once, on the thread that will run the event loop,
// before anything else here: that thread becomes the main thread.
Status init_gtk();

struct GtkAppOptions {
  std::filesystem::path data_dir;        // the web views keep their storage in its webview folder
  std::span<const PageFile> page_files;  // served under harbix://localhost/
  std::string product_name;
  std::span<const std::uint8_t> default_icon;  // RGBA, square, row by row; empty: none
  std::string version;                         // answered to the page's version query
  std::string service_base_url;  // the page reads it as window.__HARBIX__.serviceBaseUrl
  // The labels of the windows whose pages may call the granted framework operations.
  std::vector<std::string> granted_windows;
  // Lets WebKitWebDriver drive every view. Tests only: it lets a local process control pages.
  bool automation = false;
  std::string automation_window;  // the label of the view the driver starts in
  // When main() began: the first paint of `main` is logged relative to it.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // A close request of the system (Alt+F4 and the like); true keeps the window alive.
  std::function<bool(Window&)> on_close_request;
  // The pages' process operations: the end with a code, and the restart (its error answers the
  // page). Without them the end only ends the event loop and the restart is refused.
  std::function<void(int code)> on_exit_request;
  std::function<Status()> on_restart_request;
};

class GtkApp final : public App {
 public:
  explicit GtkApp(GtkAppOptions options);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  void emit_all(std::string_view event, std::string payload_json) override;
  // Only to the window `label` (held until its page is ready).
  void emit_to(std::string_view label, std::string_view event, std::string payload_json);
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  void run_on_main(std::function<void()> fn) override;
  void exit(int code) override;

  void set_command_handler(CommandHandler handler) override;

  // Runs the event loop until exit(); answers the exit code.
  int run();

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

// GIO-based opener: links to the system's handler of their scheme (http, https, mailto only),
// folders to the handler of folders. No shell sees the text.
std::unique_ptr<Opener> make_gio_opener();

// The tray (StatusNotifierItem over D-Bus, GtkStatusIcon while no watcher runs) and the
// application menu. `product_id` names the item to the tray host.
std::unique_ptr<Shell> make_gtk_shell(std::string product_id);

// The owner's answers to later starts on the main loop (platform/instance_linux.h), which never
// waits for one: the listener and each held connection have a source of their own, and a timer
// closes the connections that stay silent. `on_show` runs on the main thread for each start of
// the same user that asks for the panel. `owner` must outlive the listening, which stop() (or the
// end of this object) ends. Main thread only.
class LaterStarts {
 public:
  explicit LaterStarts(InstanceOwner& owner) : m_owner(owner) {}
  ~LaterStarts() { stop(); }
  LaterStarts(const LaterStarts&) = delete;
  LaterStarts& operator=(const LaterStarts&) = delete;

  // Answers from now on (again, after a stop); nothing without a channel.
  void listen(std::function<void()> on_show);
  // No more answers; the held connections are closed.
  void stop();

 private:
  static int on_listener(int fd, unsigned condition, void* self);
  static int on_connection(int fd, unsigned condition, void* self);
  static int on_silence(void* self);
  void forget(const std::vector<int>& connections);
  void arm_silence();

  InstanceOwner& m_owner;
  std::function<void()> m_on_show;
  unsigned m_source = 0;
  std::map<int, unsigned> m_connections;  // held connection -> its source
  unsigned m_silence = 0;
};

// GtkFileChooserNative in folder mode, answered from its response signal.
std::unique_ptr<FolderDialog> make_gtk_folder_dialog();

}  // namespace harbix::platform
