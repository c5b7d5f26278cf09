// The shell around the windows: the tray icon and its menu, the application menu, their
// handlers, and the setup hook that builds them once the configured windows exist.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_state.h"
#include "platform/app.h"
#include "platform/shell.h"

namespace harbix::watcher {
class WatcherManager;
}

namespace harbix::main {

// The tray menu and the application menu, built from one table of their shared items (the
// application menu's ids are the tray's with "menu_" before them); the autolaunch items ticked by
// `autolaunch`.
std::vector<platform::MenuItem> tray_menu(bool autolaunch);
std::vector<platform::MenuItem> app_menu(bool autolaunch);

// Shows and focuses the main panel when it is hidden (or its state cannot be read), else hides
// it. Nothing without a main panel.
void toggle_main_window(platform::App& app);

// Inverts `auto_launch` and saves it (a failed save is ignored), then switches launch at login to
// match. Without settings, or with the lock poisoned, only switches launch at login off.
void flip_auto_launch(config::AppState* state, platform::Autostart& autostart);

struct ShellServices {
  config::AppState& state;
  watcher::WatcherManager& watcher;
  platform::App& app;
  platform::Shell& shell;
  platform::Autostart& autostart;
  // The main panel's size limits (width, height), which a stored size is held to.
  std::pair<double, double> main_min_size;
  std::pair<double, double> main_max_size;
  // The two start-up tasks, started in this order and not waited for.
  std::function<void()> fetch_help_contacts;
  std::function<void()> send_usage_report;
  // The quit items' end of the program with the code (the program's quit); empty: the
  // event loop is only asked to end.
  std::function<void(int code)> quit;
};

void handle_tray_icon_event(const ShellServices& services, const platform::TrayIconEvent& event);
void handle_tray_menu_event(const ShellServices& services, const std::string& id);
void handle_app_menu_event(const ShellServices& services, const std::string& id);

// A stored main-window size as the window may take it: nothing when either number is not
// finite or not positive; else each clamped to the limits and rounded.
std::optional<std::pair<int, int>> usable_window_size(
    std::optional<std::pair<double, double>> stored, std::pair<double, double> min_size,
    std::pair<double, double> max_size);

// The setup hook: menus and tray, the main panel's decorations and stored size, launch at login,
// the start-up tasks and the enabled watch tasks. Fails only when the tray or the menus cannot
// be built. The handlers keep `services`, which must outlive the shell.
Status setup_app(const ShellServices& services);

}  // namespace harbix::main
