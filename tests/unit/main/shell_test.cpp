// The setup hook, the tray and menu handlers and the main-panel toggle, on the headless backend.
#include "main/shell.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cmath>
#include <limits>

#include "core/log.h"
#include "harness.h"
#include "main/tray_image.h"

namespace harbix::main::testing {
namespace {

using platform::MenuItem;
using platform::TrayIconEvent;
using Kind = MenuItem::Kind;

// Minimum and maximum main-window size as (width, height), handed to the shell; the stored-size
// cases below clamp against them.
constexpr std::pair<double, double> kMin{260, 400};
constexpr std::pair<double, double> kMax{560, 900};

// The harness plus a recorded shell and the start-up tasks' order.
struct ShellRig {
  // Declared before services, whose references and lambdas bind to h, shell and started; members
  // initialise in declaration order, so this order is required.
  Harness h;
  platform::HeadlessShell shell;
  std::vector<std::string> started;
  // The two start-up callbacks only record their names, so tests can check that they ran and in
  // which order; quit is left empty.
  ShellServices services{.state = h.state(),
                         .watcher = h.watcher(),
                         .app = h.app(),
                         .shell = shell,
                         .autostart = h.autostart(),
                         .main_min_size = kMin,
                         .main_max_size = kMax,
                         .fetch_help_contacts = [this] { started.push_back("help"); },
                         .send_usage_report = [this] { started.push_back("usage"); },
                         .quit = {}};

  // Builds a watch task that moves files into a shared target folder under the harness home. The
  // target is created first so that only the watched path can be the missing one.
  config::WatchTask task(std::string id, const fs::path& watch, bool enabled) {
    fs::create_directories(h.home() / "target");
    return config::WatchTask{std::move(id), watch.string(), (h.home() / "target").string(),
                             enabled,       false,          config::ClassifyStrategy::date_full};
  }
  // Dereferences without a check, so it must not be called once the main window has been closed.
  platform::HeadlessWindow& main() { return *h.app().window("main"); }
};

// Flattens a menu into one string per item and recurses into submenus with a two-space indent per
// level, so whole menus can be compared as vectors.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    switch (i.kind) {
      case Kind::plain: out.push_back(i.id + "=" + i.label); break;
      case Kind::check: out.push_back(i.id + "=" + i.label + (i.checked ? " [x]" : " [ ]")); break;
      case Kind::separator: out.push_back("---"); break;
      case Kind::predefined: out.push_back("<" + i.id + ">"); break;
      case Kind::submenu: {
        out.push_back(i.label + ":");
        for (auto& c : describe(i.children)) out.push_back("  " + c);
        break;
      }
    }
  }
  return out;
}

TEST(Menus, HoldTheItemsInOrderWithTheAutolaunchMark) {
  // With autolaunch on, the tray menu's check item shows the mark.
  EXPECT_EQ(describe(tray_menu(true)),
            (std::vector<std::string>{"show=显示/隐藏", "settings=设置",
                                      "autolaunch=开机自动启动 [x]", "---", "quit=退出"}));
  // With autolaunch off, the app menu shows an empty box; its items are grouped under three
  // submenus, and the edit and window ones hold only predefined items.
  EXPECT_EQ(describe(app_menu(false)),
            (std::vector<std::string>{"Harbix:", "  menu_show=显示/隐藏Harbix",
                                      "  menu_settings=设置", "  menu_autolaunch=开机自动启动 [ ]",
                                      "  ---", "  menu_quit=退出", "编辑:", "  <undo>", "  <redo>",
                                      "  ---", "  <cut>", "  <copy>", "  <paste>", "  <select_all>",
                                      "窗口:", "  <minimize>", "  <close>"}));
  // Two tray images, 20 and 40 pixels square, stored as RGBA with four bytes per pixel; the
  // 20-pixel one therefore holds 1600 bytes.
  const auto images = tray_images();
  ASSERT_EQ(images.size(), 2u);
  for (const auto& [image, side] : {std::pair{images[0], 20}, std::pair{images[1], 40}}) {
    EXPECT_EQ(image.width, side);
    EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(side * side * 4));
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
      if (image.rgba[i + 3]) ++opaque;
      // The first channel of every pixel, opaque or not, stays below 0x40.
      EXPECT_LT(image.rgba[i], 0x40) << "dark";
    }
    // For the 20-pixel image that is 400 pixels, so between 51 and 199 of them must be opaque.
    EXPECT_GT(opaque, image.rgba.size() / 4 / 8);  // a drawing, not a blank
    EXPECT_LT(opaque, image.rgba.size() / 4 / 2);  // on transparency
  }
}

TEST(SetupHook, BuildsTheShellAndResumesTheEnabledTasksInOrder) {
  ShellRig r;
  // Captures up to eight formatted lines from the shared logger at warn level and above.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  auto logger = harbix::log::get("harbix");
  logger->sinks().push_back(sink);
  const auto level = logger->level();
  logger->set_level(spdlog::level::warn);

  const auto gone = r.h.home() / "gone";
  const auto watched = r.h.home() / "in";
  fs::create_directories(watched);
  // Autolaunch off, a fractional stored size, and three tasks: one enabled on a missing folder,
  // one disabled, and one enabled on an existing folder.
  r.h.edit_config([&](config::AppConfig& c) {
    c.auto_launch = false;
    c.main_window_size = std::pair{321.4, 654.6};
    c.watch_tasks = {r.task("t-gone", gone, true), r.task("t-off", watched, false),
                     r.task("t-on", watched, true)};
  });
  // Decorations start on, so that setup turning them off can be seen.
  ASSERT_TRUE(r.main().set_decorations(true).ok());

  ASSERT_TRUE(setup_app(r.services).ok());
  // The tray is built before the app menu, and both marks follow the stored autolaunch value.
  EXPECT_EQ(r.shell.builds(), (std::vector<std::string>{"tray", "app_menu"}));
  EXPECT_EQ(r.shell.checked("autolaunch"), false);
  EXPECT_EQ(r.shell.checked("menu_autolaunch"), false);
  EXPECT_EQ(r.shell.images().size(), 2u);
  const auto main = r.main().state();
  EXPECT_FALSE(main.decorations);
  // 321.4 by 654.6 rounds to 321 by 655, which lies inside the limits and needs no clamping.
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(321.0, 655.0));
  EXPECT_EQ(r.h.autostart().enabled(), false);
  // The help-contacts fetch is started before the usage report.
  EXPECT_EQ(r.started, (std::vector<std::string>{"help", "usage"}));

  std::vector<std::string> running;
  for (const auto& t : r.h.watcher().running_tasks()) running.push_back(t.id);
  // Only the enabled task on an existing folder runs; the disabled one is skipped and the one
  // whose folder is gone fails.
  EXPECT_EQ(running, (std::vector<std::string>{"t-on"}));
  const auto lines = sink->last_formatted();
  // The sink and the level are restored before the assertions below, so a failed assertion cannot
  // leave them set for later tests.
  logger->sinks().pop_back();
  logger->set_level(level);
  // Exactly one warning line, about the failed resume, naming the missing path.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[watcher] 恢复任务失败 t-gone: 监听目录不存在: " + gone.string()),
            std::string::npos)
      << lines[0];
  // The task that could not start stays enabled.
  EXPECT_TRUE(r.h.config().watch_tasks[0].enabled);
  EXPECT_TRUE(r.h.config().auto_launch == false);
}

TEST(SetupHook, AFailedTrayOrMenuEndsItBeforeAnythingElse) {
  // Each of the two builds fails in turn, each time on a fresh rig.
  for (const char* failing : {"tray", "app_menu"}) {
    ShellRig r;
    ASSERT_TRUE(r.main().set_decorations(true).ok());
    r.shell.set_failure(failing, std::string("no ") + failing);
    auto s = setup_app(r.services);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("no ") + failing);
    // After a failed build, autostart is never called, no start-up task runs and the window keeps
    // its decorations.
    EXPECT_EQ(r.h.autostart().calls(), 0u) << failing;
    EXPECT_TRUE(r.started.empty()) << failing;
    EXPECT_TRUE(r.main().state().decorations) << failing;
  }
}

TEST(SetupHook, APoisonedLockMeansAutolaunchOnAndNoTasks) {
  ShellRig r;
  const auto watched = r.h.home() / "in";
  fs::create_directories(watched);
  r.h.edit_config([&](config::AppConfig& c) {
    c.auto_launch = false;
    c.main_window_size = std::pair{500.0, 800.0};
    c.watch_tasks = {r.task("t", watched, true)};
  });
  // With the config lock poisoned, setup treats autolaunch as on, leaves the window size alone and
  // resumes no task.
  r.h.poison_lock();
  const double width = r.main().state().width;
  ASSERT_TRUE(setup_app(r.services).ok());
  EXPECT_EQ(r.shell.checked("autolaunch"), true);
  EXPECT_EQ(r.shell.checked("menu_autolaunch"), true);
  EXPECT_EQ(r.h.autostart().enabled(), true);
  EXPECT_EQ(r.main().state().width, width);  // the configured size, untouched
  EXPECT_TRUE(r.h.watcher().running_tasks().empty());
}

TEST(SetupHook, AppliesOnlyAUsableStoredSize) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<std::pair<double, double>> stored;
    std::optional<std::pair<int, int>> applied;
  };
  // Each stored size maps to the rounded, clamped size setup applies, or to none when the value is
  // missing, zero, negative or not finite. For example, 640 by 480 becomes 560 by 480, 10 by 1e6
  // becomes 260 by 900, and 300.5 by 499.49 becomes 301 by 499.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::pair{300.0, 500.0}, std::pair{300, 500}},
      {std::pair{640.0, 480.0}, std::pair{560, 480}},  // the limits win over the stored size
      {std::pair{1e300, -5.0}, std::nullopt},
      {std::pair{0.0, 500.0}, std::nullopt},
      {std::pair{inf, 500.0}, std::nullopt},
      {std::pair{300.0, nan}, std::nullopt},
      {std::pair{10.0, 1e6}, std::pair{260, 900}},
      {std::pair{300.5, 499.49}, std::pair{301, 499}},
  };
  for (const auto& c : cases) {
    // On failure, the stream prints the stored pair, or null.
    EXPECT_EQ(usable_window_size(c.stored, kMin, kMax), c.applied)
        << (c.stored ? std::to_string(c.stored->first) + "," + std::to_string(c.stored->second)
                     : "null");
  }
}

TEST(TrayIcon, OnlyALeftReleaseTogglesTheMainPanel) {
  ShellRig r;
  ASSERT_TRUE(setup_app(r.services).ok());
  using E = TrayIconEvent;
  // Presses, other buttons, double clicks and hovering all leave the panel as it was.
  for (const E& ignored : {E{E::Kind::click, E::Button::left, E::State::down},
                           E{E::Kind::click, E::Button::right, E::State::up},
                           E{E::Kind::click, E::Button::middle, E::State::up},
                           E{E::Kind::double_click, E::Button::left, E::State::up},
                           E{E::Kind::enter, E::Button::left, E::State::up}}) {
    r.shell.icon_event(ignored);
    EXPECT_TRUE(r.main().state().visible);
  }
  const E release{E::Kind::click, E::Button::left, E::State::up};
  // A left-button release hides the visible panel; the next one shows it again and gives it focus.
  r.shell.icon_event(release);
  EXPECT_FALSE(r.main().state().visible);
  r.shell.icon_event(release);
  EXPECT_TRUE(r.main().state().visible);
  EXPECT_TRUE(r.main().state().focused);

  // Visibility that cannot be read counts as hidden; no main panel is nothing at all.
  r.h.app().close_window("main");
  r.shell.icon_event(release);
  // The window list shows the click recreated no main window.
  EXPECT_EQ(r.h.app().window_labels(), (std::vector<std::string>{"settings", "theme"}));
}

TEST(MenuHandlers, RunTheirActionsByExactId) {
  // Runs the same script once with the tray ids through click_tray_item and once with the app-menu
  // ids through click_app_item, called through a member-function pointer.
  for (const auto& [show, settings, quit, click] :
       {std::tuple{"show", "settings", "quit", &platform::HeadlessShell::click_tray_item},
        std::tuple{"menu_show", "menu_settings", "menu_quit",
                   &platform::HeadlessShell::click_app_item}}) {
    ShellRig r;
    ASSERT_TRUE(setup_app(r.services).ok());
    ASSERT_TRUE((r.shell.*click)(show));
    EXPECT_FALSE(r.main().state().visible);
    ASSERT_TRUE((r.shell.*click)(show));
    EXPECT_TRUE(r.main().state().visible);
    // Opening settings hides the main panel and shows the settings window on top.
    ASSERT_TRUE((r.shell.*click)(settings));
    EXPECT_FALSE(r.main().state().visible);
    EXPECT_TRUE(r.h.app().window("settings")->state().visible);
    EXPECT_TRUE(r.h.app().window("settings")->state().always_on_top);
    // A settings window closed for good is built anew.
    r.h.app().close_window("settings");
    ASSERT_TRUE((r.shell.*click)(settings));
    ASSERT_TRUE(r.h.app().window("settings"));
    EXPECT_TRUE(r.h.app().window("settings")->state().visible);
    // No exit code exists until quit is clicked, and quitting then sets code 0.
    EXPECT_FALSE(r.h.app().exit_code());
    ASSERT_TRUE((r.shell.*click)(quit));
    EXPECT_EQ(r.h.app().exit_code(), 0);
  }
  // The other menu's ids do nothing here.
  ShellRig r;
  // Calls the handlers directly with ids from the other menu and a bare prefix, none of which may
  // quit.
  ShellServices& s = r.services;
  handle_tray_menu_event(s, "menu_quit");
  handle_app_menu_event(s, "quit");
  handle_app_menu_event(s, "menu_");
  EXPECT_FALSE(r.h.app().exit_code());
}

TEST(FlipAutoLaunch, FlipsAndSavesThenSwitchesLaunchAtLogin) {
  ShellRig r;
  ASSERT_TRUE(setup_app(r.services).ok());  // auto_launch true by default
  ASSERT_TRUE(r.shell.click_tray_item("autolaunch"));
  EXPECT_EQ(r.shell.checked("autolaunch"), false);
  EXPECT_EQ(r.shell.checked("menu_autolaunch"), true);  // the other menu keeps its own mark
  EXPECT_FALSE(r.h.config().auto_launch);
  // The flipped value is both in memory and in the saved config.
  EXPECT_FALSE(r.h.saved_config().auto_launch);
  EXPECT_EQ(r.h.autostart().enabled(), false);

  // A failed save keeps the new value in memory, and launch at login follows it.
  r.h.break_saves();
  ASSERT_TRUE(r.shell.click_app_item("menu_autolaunch"));
  EXPECT_TRUE(r.h.config().auto_launch);
  EXPECT_EQ(r.h.autostart().enabled(), true);
  r.h.mend_saves();

  // Without usable settings only launch at login is switched off.
  r.h.poison_lock();
  ASSERT_TRUE(r.shell.click_tray_item("autolaunch"));
  EXPECT_EQ(r.shell.checked("autolaunch"), true);  // the mark flipped all the same
  EXPECT_EQ(r.h.autostart().enabled(), false);
  // Called with no config at all, it likewise leaves launch at login off.
  flip_auto_launch(nullptr, r.h.autostart());
  EXPECT_EQ(r.h.autostart().enabled(), false);
}

}  // namespace
}  // namespace harbix::main::testing
