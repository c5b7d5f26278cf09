#include "main/shell.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "config/settings_file.h"
#include "core/log.h"
#include "core/text.h"
#include "main/commands/window_commands.h"
#include "main/tray_image.h"
#include "main/windows.h"
#include "platform/window_effects.h"
#include "watcher/watcher_manager.h"

namespace harbix::main {

namespace {

using platform::MenuItem;

constexpr int kExitQuit = 0;

MenuItem item(MenuItem::Kind kind, std::string id, std::string label) {
  MenuItem made;
  made.kind = kind;
  made.id = std::move(id);
  made.label = std::move(label);
  return made;
}
MenuItem separator() { return item(MenuItem::Kind::separator, {}, {}); }
MenuItem predefined(std::string id) { return item(MenuItem::Kind::predefined, std::move(id), {}); }
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem made = item(MenuItem::Kind::submenu, {}, std::move(label));
  made.children = std::move(children);
  return made;
}

// The autolaunch flag: the stored switch, or on when the settings cannot be read.
bool autolaunch_flag(config::AppState& state) {
  auto flag = state.read([](const config::AppConfig& c) { return c.auto_launch; });
  return flag ? *flag : true;
}

void switch_autostart(platform::Autostart& autostart, bool on) {
  (void)(on ? autostart.enable() : autostart.disable());
}

void quit(const ShellServices& services) {
  if (services.quit) {
    services.quit(kExitQuit);
  } else {
    services.app.exit(kExitQuit);
  }
}

// The items the tray menu and the application menu's first submenu share, in their order: the
// tray's id is the action word, the application menu's is "menu_" followed by it.
struct MenuEntry {
  std::string_view id;
  std::string_view label;
  MenuItem::Kind kind;
  void (*run)(const ShellServices&);
  std::string_view app_label = {};  // the application menu's label, when it differs
};

constexpr std::string_view kAppMenuPrefix = "menu_";

constexpr MenuEntry kMenu[] = {
    {"show", "显示/隐藏", MenuItem::Kind::plain,
     [](const ShellServices& s) { toggle_main_window(s.app); }, "显示/隐藏Harbix"},
    {"settings", "设置", MenuItem::Kind::plain,
     [](const ShellServices& s) { (void)show_settings_window(s.app); }},
    {"autolaunch", "开机自动启动", MenuItem::Kind::check,
     [](const ShellServices& s) { flip_auto_launch(&s.state, s.autostart); }},
    {{}, {}, MenuItem::Kind::separator, nullptr},
    {"quit", "退出", MenuItem::Kind::plain, quit},
};

// The shared items with ids under `prefix`; the check items ticked by `autolaunch`.
std::vector<MenuItem> menu_items(std::string_view prefix, bool autolaunch) {
  std::vector<MenuItem> items;
  for (const MenuEntry& e : kMenu) {
    if (e.kind == MenuItem::Kind::separator) {
      items.push_back(separator());
      continue;
    }
    const bool app = !prefix.empty();
    MenuItem made = item(e.kind, std::string(prefix) + std::string(e.id),
                         std::string(app && !e.app_label.empty() ? e.app_label : e.label));
    made.checked = e.kind == MenuItem::Kind::check && autolaunch;
    items.push_back(std::move(made));
  }
  return items;
}

// Runs the shared item whose id under `prefix` is exactly `id`; anything else does nothing.
void run_menu_item(const ShellServices& services, std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return;
  const std::string_view action = id.substr(prefix.size());
  for (const MenuEntry& e : kMenu) {
    if (e.run && e.id == action) {
      e.run(services);
      return;
    }
  }
}

}  // namespace

std::vector<MenuItem> tray_menu(bool autolaunch) { return menu_items({}, autolaunch); }

std::vector<MenuItem> app_menu(bool autolaunch) {
  return {
      submenu("Harbix", menu_items(kAppMenuPrefix, autolaunch)),
      submenu("编辑", {predefined("undo"), predefined("redo"), separator(), predefined("cut"),
                       predefined("copy"), predefined("paste"), predefined("select_all")}),
      submenu("窗口", {predefined("minimize"), predefined("close")}),
  };
}

void toggle_main_window(platform::App& app) {
  auto main = app.get_window(windows::kMain);
  if (!main) return;
  auto visible = main->is_visible();
  if (visible && *visible) {
    (void)main->hide();
    return;
  }
  (void)main->show();
  (void)main->set_focus();
}

void flip_auto_launch(config::AppState* state, platform::Autostart& autostart) {
  std::optional<bool> now;
  if (state) {
    // A failed save keeps the new value in memory; launch at login follows it all the same.
    if (auto flipped = state->try_update([](config::AppConfig& c) {
          c.auto_launch = !c.auto_launch;
          return c.auto_launch;
        })) {
      now = flipped->value;
    }
  }
  switch_autostart(autostart, now.value_or(false));
}

void handle_tray_icon_event(const ShellServices& services, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  if (event.kind == E::Kind::click && event.button == E::Button::left &&
      event.state == E::State::up) {
    toggle_main_window(services.app);
  }
}

void handle_tray_menu_event(const ShellServices& services, const std::string& id) {
  run_menu_item(services, {}, id);
}

void handle_app_menu_event(const ShellServices& services, const std::string& id) {
  run_menu_item(services, kAppMenuPrefix, id);
}

std::optional<std::pair<int, int>> usable_window_size(
    std::optional<std::pair<double, double>> stored, std::pair<double, double> min_size,
    std::pair<double, double> max_size) {
  if (!stored) return std::nullopt;
  const auto [w, h] = *stored;
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
  const double cw = std::clamp(w, min_size.first, max_size.first);
  const double ch = std::clamp(h, min_size.second, max_size.second);
  return std::pair{static_cast<int>(std::lround(cw)), static_cast<int>(std::lround(ch))};
}

Status setup_app(const ShellServices& services) {
  // 1. The autolaunch flag; the lock is released before anything is built.
  const bool autolaunch = autolaunch_flag(services.state);

  // 2-4. Tray and menus: the only failures that end start-up.
  const ShellServices* s = &services;
  if (auto built = services.shell.build_tray(
          tray_menu(autolaunch), tray_images(),
          [s](const std::string& id) { handle_tray_menu_event(*s, id); },
          [s](const platform::TrayIconEvent& e) { handle_tray_icon_event(*s, e); });
      !built) {
    return built;
  }
  if (auto installed = services.shell.set_app_menu(app_menu(autolaunch),
                                                   [s](const std::string& id) {
                                                     handle_app_menu_event(*s, id);
                                                   });
      !installed) {
    return installed;
  }

  // 5. The main panel.
  if (auto main = services.app.get_window(windows::kMain)) {
    (void)main->set_decorations(false);
    platform::apply_corner_preference(*main);
    std::optional<std::pair<double, double>> stored;
    if (auto size = services.state.read(
            [](const config::AppConfig& c) { return c.main_window_size; })) {
      stored = *size;
    }
    // A stored size can be anything save_main_window_size was given; only a usable one is applied.
    if (auto size = usable_window_size(stored, services.main_min_size, services.main_max_size)) {
      (void)main->set_size(size->first, size->second);
    }
  }

  // 6. Launch at login follows the flag, silently.
  switch_autostart(services.autostart, autolaunch);

  // 7. The start-up tasks wait on their own (4 s and 5 s).
  if (services.fetch_help_contacts) services.fetch_help_contacts();
  if (services.send_usage_report) services.send_usage_report();

  // 8. The enabled watch tasks, copied under the lock and started after it is released.
  auto copied = services.state.read([](const config::AppConfig& c) {
    std::vector<config::WatchTask> enabled;
    for (const auto& task : c.watch_tasks) {
      if (task.enabled) enabled.push_back(task);
    }
    return enabled;
  });
  std::vector<config::WatchTask> enabled = copied ? std::move(copied).value()
                                                  : std::vector<config::WatchTask>{};
  for (auto& task : enabled) {
    const std::string id = task.id;
    if (auto started = services.watcher.start_task(std::move(task), services.app); !started) {
      log::get("harbix")->warn("[watcher] 恢复任务失败 {}: {}", text::for_log(id),
                               text::for_log(started.error()));
    }
  }
  return {};
}

}  // namespace harbix::main
