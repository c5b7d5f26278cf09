/*
 * Exercises the link, folder and window commands through the Harness, which sends each request as
 * the page would and waits on the test thread for its answer. Link and folder cases check what
 * reaches the headless opener, recorded in order as kind and target pairs, and the exact failure
 * texts, where the system's message follows a fixed prefix. Window cases drive the headless App's
 * theme and settings windows: they are shown, hidden, closed and rebuilt, and their state flags
 * and build settings are checked. Failures are injected through the opener, a window's named
 * operation, or the App's window creation.
 */
#include <gtest/gtest.h>

#include "harness.h"
#include "main/commands/window_commands.h"

namespace harbix::main::testing {
namespace {

using Call = platform::HeadlessOpener::Call;

// The address, query string and percent escape included, must reach the opener unchanged, and each
// accepted call answers null.
TEST(LinkAndFolderCommands, OpenUrlHandsTheWholeAddressOverAndPrefixesAFailure) {
  Harness h;
  const std::string web = "https://example.test/p?a=1&b=two&c=%20";
  EXPECT_EQ(h.invoke("open_url", R"({"url":)" + json_string(web) + "}"), ok("null"));
  // A mailto address takes the same path as a web address and is recorded as a second "url" call,
  // after the first.
  EXPECT_EQ(h.invoke("open_url", R"({"url":"mailto:help@example.test"})"), ok("null"));
  EXPECT_EQ(h.opener().calls(),
            (std::vector<Call>{{"url", web}, {"url", "mailto:help@example.test"}}));

  // Once the opener is set to fail, its text comes back unchanged behind the link prefix as an
  // error answer.
  h.opener().set_failure("No application is registered (os error 2)");
  EXPECT_EQ(h.invoke("open_url", R"({"url":"x:y"})"),
            err("打开链接失败: No application is registered (os error 2)"));
}

// All three missing levels under home are made before the folder is handed to the opener.
TEST(LinkAndFolderCommands, OpenFolderCreatesAMissingFolderThenOpensIt) {
  Harness h;
  const auto missing = h.home() / "a" / "b" / "c";
  EXPECT_EQ(h.invoke("open_folder", R"({"path":)" + json_string(missing.string()) + "}"),
            ok("null"));
  EXPECT_TRUE(fs::is_directory(missing));

  // An existing file is never launched: the folder that holds it opens; nothing is created.
  const auto file = h.home() / "note.txt";
  std::ofstream(file) << "x";
  // For an existing file path, the opener gets the file's parent, so the second recorded call
  // names home() itself.
  EXPECT_EQ(h.invoke("open_folder", R"({"path":)" + json_string(file.string()) + "}"), ok("null"));
  EXPECT_EQ(h.opener().calls(),
            (std::vector<Call>{{"folder", missing.string()}, {"folder", h.home().string()}}));

  // A parent that cannot be made: the system's text, and no file manager.
  const auto below_file = file / "sub";
  // Creating "sub" under a regular file fails with the system's error 20 text behind the creation
  // prefix, and the opener's call count stays at 2.
  EXPECT_EQ(h.invoke("open_folder", R"({"path":)" + json_string(below_file.string()) + "}"),
            err("无法创建文件夹: Not a directory (os error 20)"));
  EXPECT_EQ(h.opener().calls().size(), 2u);

  // The folder now exists, so nothing is created; the opener's failure is reported under the
  // opening prefix, not the creation prefix.
  h.opener().set_failure("Operation not supported (os error 95)");
  EXPECT_EQ(h.invoke("open_folder", R"({"path":)" + json_string(missing.string()) + "}"),
            err("打开文件夹失败: Operation not supported (os error 95)"));
}

// Cut at a NUL, the text would name another address or folder: such texts reach no handler.
TEST(LinkAndFolderCommands, TextsHoldingNulAreRefused) {
  Harness h;
  fs::create_directories(h.home() / "other");
  EXPECT_EQ(h.invoke("open_url", R"({"url":"https://example.test/\u0000.evil.test"})"),
            err("打开链接失败: Invalid argument (os error 22)"));
  // The NUL is built with std::string(1, '\0') and escaped by json_string; refusal comes under the
  // creation prefix, before any folder is made.
  EXPECT_EQ(h.invoke("open_folder",
                     R"({"path":)" +
                         json_string((h.home() / "other").string() + std::string(1, '\0') + "/x") +
                         "}"),
            err("无法创建文件夹: Invalid argument (os error 22)"));
  // Neither text reached the opener, and nothing was made under "other", which is where a path cut
  // at the NUL would have led.
  EXPECT_TRUE(h.opener().calls().empty());
  EXPECT_EQ(fs::directory_iterator(h.home() / "other"), fs::directory_iterator());
}

// The answer is home()/"harbix", the harness's data folder; asking for it does not create it.
TEST(WindowCommands, DataDirIsAnsweredWithoutBeingMade) {
  Harness h;
  EXPECT_EQ(h.invoke("get_data_dir"), ok(json_string((h.home() / "harbix").string())));
  EXPECT_FALSE(fs::exists(h.home() / "harbix"));
}

TEST(WindowCommands, CursorPositionOfTheCallingWindowOrNull) {
  Harness h;
  // The cursor pair set on "main" comes back as a JSON array whose whole number keeps its decimal
  // point, 100.0.
  h.app().window("main")->set_cursor(std::pair{100.0, -40.5});
  EXPECT_EQ(h.wait(h.start("get_cursor_pos", json::Value::object(), "main")), ok("[100.0,-40.5]"));
  // Both the "theme" label and a label no window carries answer null rather than an error.
  EXPECT_EQ(h.wait(h.start("get_cursor_pos", json::Value::object(), "theme")), ok("null"));
  EXPECT_EQ(h.wait(h.start("get_cursor_pos", json::Value::object(), "gone")), ok("null"));
}

TEST(WindowCommands, SaveMainWindowSizeStoresExactlyWhatCame) {
  Harness h;
  // The fractional sizes 300.5 and 512.25 are stored exactly, and saved_config reads them back as
  // a new start would.
  EXPECT_EQ(h.invoke("save_main_window_size", R"({"width":300.5,"height":512.25})"), ok("null"));
  EXPECT_EQ(h.saved_config().main_window_size, (std::pair{300.5, 512.25}));

  // With the data folder replaced by a file, a direct save gives the exact error text that the
  // command must pass through unchanged.
  h.break_saves();
  const auto save_text = h.settings().save(h.config());
  ASSERT_FALSE(save_text.ok());
  EXPECT_EQ(h.invoke("save_main_window_size", R"({"width":1,"height":2})"), err(save_text.error()));
  // Although the save failed, the in-memory record already holds the new size 1 by 2.
  EXPECT_EQ(h.config().main_window_size, (std::pair{1.0, 2.0}));

  // With the settings lock poisoned the command answers the lock text, and the App records no
  // event.
  h.poison_lock();
  EXPECT_EQ(h.invoke("save_main_window_size", R"({"width":1,"height":2})"), err("锁获取失败"));
  EXPECT_TRUE(h.app().events().empty());
}

TEST(WindowCommands, ShowThemeWindowShowsTheExistingOneOrBuildsIt) {
  Harness h;
  // The first pass shows or builds the window and the second shows the existing one; both leave it
  // visible, focused and not on top.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(h.invoke("show_theme_window"), ok("null"));
    auto s = h.app().window("theme")->state();
    EXPECT_TRUE(s.visible);
    EXPECT_TRUE(s.focused);
    EXPECT_FALSE(s.always_on_top);
  }
  // Showing the theme window leaves the main panel visible and the settings window hidden.
  EXPECT_TRUE(h.app().window("main")->state().visible);
  EXPECT_FALSE(h.app().window("settings")->state().visible);

  // After the window is closed, the next show builds it anew, and its build settings are checked
  // field by field.
  h.app().close_window("theme");
  EXPECT_EQ(h.invoke("show_theme_window"), ok("null"));
  auto w = h.app().window("theme");
  ASSERT_TRUE(w);
  const auto& c = w->config();
  EXPECT_EQ(c.url, "index.html");
  EXPECT_EQ(c.title, "主题");
  EXPECT_EQ(std::pair(c.width, c.height), std::pair(440.0, 600.0));
  EXPECT_FALSE(c.resizable);
  EXPECT_TRUE(c.transparent);
  EXPECT_FALSE(c.decorations);
  EXPECT_TRUE(c.visible && c.focus && !c.always_on_top && !c.skip_taskbar);

  h.app().close_window("theme");
  // The App's creation failure text is answered as it stands, with no prefix.
  h.app().set_create_failure("cannot create window: no display");
  EXPECT_EQ(h.invoke("show_theme_window"), err("cannot create window: no display"));
}

TEST(WindowCommands, HideThemeWindowHidesAndKeepsIt) {
  Harness h;
  ASSERT_TRUE(h.invoke("show_theme_window").ok);
  EXPECT_EQ(h.invoke("hide_theme_window"), ok("null"));
  EXPECT_FALSE(h.app().window("theme")->state().visible);

  // A failing hide answers its text unchanged; with the window closed, hiding answers null.
  h.app().window("theme")->set_failure("hide", "hide failed");
  EXPECT_EQ(h.invoke("hide_theme_window"), err("hide failed"));
  h.app().close_window("theme");
  EXPECT_EQ(h.invoke("hide_theme_window"), ok("null"));
}

TEST(WindowCommands, SettingsWindowSwapsPlacesWithTheMainPanel) {
  Harness h;
  // Showing settings makes it visible, focused and on top, and hides the main panel.
  EXPECT_EQ(h.invoke("show_settings_window"), ok("null"));
  auto settings = h.app().window("settings")->state();
  EXPECT_TRUE(settings.visible && settings.focused && settings.always_on_top);
  EXPECT_FALSE(h.app().window("main")->state().visible);

  // Hiding settings clears its visibility and on-top flag and brings the main panel back, visible
  // and on top.
  EXPECT_EQ(h.invoke("hide_settings_window"), ok("null"));
  settings = h.app().window("settings")->state();
  EXPECT_FALSE(settings.visible || settings.always_on_top);
  auto main = h.app().window("main")->state();
  EXPECT_TRUE(main.visible && main.always_on_top);

  // A failed hide answers at once and leaves the main panel alone.
  ASSERT_TRUE(h.invoke("show_settings_window").ok);
  // The hide failure answers at once, and the main panel, hidden by the earlier show, stays
  // hidden.
  h.app().window("settings")->set_failure("hide", "hide failed");
  EXPECT_EQ(h.invoke("hide_settings_window"), err("hide failed"));
  EXPECT_FALSE(h.app().window("main")->state().visible);

  // Gone: built anew, or the framework's text.
  h.app().close_window("settings");
  // The rebuilt settings window has a 460 by 600 size and a 420 by 520 minimum size.
  EXPECT_EQ(h.invoke("show_settings_window"), ok("null"));
  const auto& c = h.app().window("settings")->config();
  EXPECT_EQ(c.title, "设置");
  EXPECT_EQ(std::pair(c.width, c.height), std::pair(460.0, 600.0));
  EXPECT_EQ(c.min_size, (std::pair{420.0, 520.0}));
  EXPECT_TRUE(c.transparent);  // the page draws its own frame, as in the configured window
  EXPECT_FALSE(c.decorations);
  h.app().close_window("settings");
  // The App's creation failure text is answered unchanged for the settings window too.
  h.app().set_create_failure("no display");
  EXPECT_EQ(h.invoke("show_settings_window"), err("no display"));
  // Without a settings window, hiding it only brings the main panel back.
  EXPECT_EQ(h.invoke("hide_settings_window"), ok("null"));
  EXPECT_TRUE(h.app().window("main")->state().visible);
}

}  // namespace
}  // namespace harbix::main::testing
