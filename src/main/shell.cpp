#include "main/shell.h"

#include <algorithm>
#include <cmath>

#include "config/settings_file.h"
#include "core/log.h"
#include "core/text.h"
#include "main/commands/window_commands.h"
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
MenuItem plain(std::string id, std::string label) {
  return item(MenuItem::Kind::plain, std::move(id), std::move(label));
}
MenuItem check(std::string id, std::string label, bool checked) {
  MenuItem made = item(MenuItem::Kind::check, std::move(id), std::move(label));
  made.checked = checked;
  return made;
}
MenuItem separator() { return item(MenuItem::Kind::separator, {}, {}); }
MenuItem predefined(std::string id) {
  return item(MenuItem::Kind::predefined, std::move(id), {});
}
MenuItem submenu(std::string label, std::vector<MenuItem> children) {
  MenuItem made = item(MenuItem::Kind::submenu, {}, std::move(label));
  made.children = std::move(children);
  return made;
}

// The autolaunch flag: the stored switch, or on when the settings cannot be read.
bool autolaunch_flag(config::AppState* state) {
  if (!state) return true;
  auto guard = state->config().lock();
  return guard ? (*guard)->auto_launch : true;
}

void switch_autostart(platform::Autostart& autostart, bool on) {
  (void)(on ? autostart.enable() : autostart.disable());
}

// Draws the icon at `side` pixels: a dark tray (a rounded-bottom box) with an arrow filing into
// it, as antialiased coverage of a shape on a unit square.
platform::TrayImage draw_tray_image(int side) {
  platform::TrayImage image{side, side, std::vector<std::uint8_t>(
                                            static_cast<std::size_t>(side * side * 4), 0)};
  const auto inside = [](double x, double y) {
    // Box walls: left, right and bottom of a tray from y 0.55 to 0.9.
    const bool in_box = x >= 0.1 && x <= 0.9 && y >= 0.5 && y <= 0.9;
    const bool hollow = x > 0.22 && x < 0.78 && y >= 0.5 && y < 0.78;
    if (in_box && !hollow) return true;
    // The arrow: a shaft and a head pointing down into the tray.
    if (x >= 0.43 && x <= 0.57 && y >= 0.08 && y <= 0.45) return true;
    const double head = 0.68 - y;  // half-width shrinks towards the tip at y 0.68
    return y >= 0.36 && y <= 0.68 && std::abs(x - 0.5) <= head * 0.9;
  };
  constexpr int kSamples = 4;
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) / side;
          const double y = (py + (sy + 0.5) / kSamples) / side;
          covered += inside(x, y) ? 1 : 0;
        }
      }
      auto* p = &image.rgba[static_cast<std::size_t>((py * side + px) * 4)];
      p[0] = p[1] = p[2] = 0x22;
      p[3] = static_cast<std::uint8_t>(255 * covered / (kSamples * kSamples));
    }
  }
  return image;
}


}  // namespace

std::vector<MenuItem> tray_menu(bool autolaunch) {
  return {plain("show", "显示/隐藏"), plain("settings", "设置"),
          check("autolaunch", "开机自动启动", autolaunch), separator(), plain("quit", "退出")};
}

std::vector<MenuItem> app_menu(bool autolaunch) {
  return {
      submenu("Harbix", {plain("menu_show", "显示/隐藏Harbix"), plain("menu_settings", "设置"),
                         check("menu_autolaunch", "开机自动启动", autolaunch), separator(),
                         plain("menu_quit", "退出")}),
      submenu("编辑", {predefined("undo"), predefined("redo"), separator(), predefined("cut"),
                       predefined("copy"), predefined("paste"), predefined("select_all")}),
      submenu("窗口", {predefined("minimize"), predefined("close")}),
  };
}

std::vector<platform::TrayImage> tray_images() { return {draw_tray_image(20), draw_tray_image(40)}; }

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
    if (auto guard = state->config().lock()) {
      config::AppConfig& c = **guard;
      c.auto_launch = !c.auto_launch;
      (void)state->store().save(c);
      now = c.auto_launch;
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

namespace {

void run_menu_action(const ShellServices& services, std::string_view action) {
  if (action == "show") {
    toggle_main_window(services.app);
  } else if (action == "settings") {
    (void)show_settings_window(services.app);
  } else if (action == "autolaunch") {
    flip_auto_launch(services.state, services.autostart);
  } else if (action == "quit") {
    if (services.quit) {
      services.quit(kExitQuit);
    } else {
      services.app.exit(kExitQuit);
    }
  }
}

}  // namespace

void handle_tray_menu_event(const ShellServices& services, const std::string& id) {
  if (id == "show" || id == "settings" || id == "autolaunch" || id == "quit") {
    run_menu_action(services, id);
  }
}

void handle_app_menu_event(const ShellServices& services, const std::string& id) {
  constexpr std::string_view kPrefix = "menu_";
  if (id.rfind(kPrefix, 0) != 0) return;
  const std::string_view action = std::string_view(id).substr(kPrefix.size());
  if (action == "show" || action == "settings" || action == "autolaunch" || action == "quit") {
    run_menu_action(services, action);
  }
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
  if (auto installed = services.shell.set_app_menu(
          app_menu(autolaunch), [s](const std::string& id) { handle_app_menu_event(*s, id); });
      !installed) {
    return installed;
  }

  // 5. The main panel.
  if (auto main = services.app.get_window(windows::kMain)) {
    (void)main->set_decorations(false);
    platform::apply_corner_preference(*main);
    std::optional<std::pair<double, double>> stored;
    if (services.state) {
      if (auto guard = services.state->config().lock()) stored = (*guard)->main_window_size;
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
  if (services.watcher && services.state) {
    std::vector<config::WatchTask> enabled;
    if (auto guard = services.state->config().lock()) {
      for (const auto& task : (*guard)->watch_tasks) {
        if (task.enabled) enabled.push_back(task);
      }
    }
    for (auto& task : enabled) {
      const std::string id = task.id;
      if (auto started = services.watcher->start_task(std::move(task), services.app); !started) {
        log::get("harbix")->warn("[watcher] 恢复任务失败 {}: {}", text::for_log(id),
                                 text::for_log(started.error()));
      }
    }
  }
  return {};
}

}  // namespace harbix::main
