/*
 * Tests the theme commands through the Harness: listing presets and custom themes, resolving and
 * setting the active theme, saving and deleting custom themes, and clamping the idle opacity.
 * Expected answers are built with config::to_json. The Harness's config, saved config and recorded
 * window events show what was kept, written and announced. Later tests cover failed saves that
 * keep the change but announce nothing, events emitted only after the settings lock is released,
 * and the lock texts answered on a poisoned lock.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "harness.h"

namespace harbix::main::testing {
namespace {

using Event = platform::HeadlessApp::Event;

// Compact JSON of one theme, in the same form that answers and theme-changed payloads use.
std::string theme_json(const config::Theme& t) { return json::write_compact(config::to_json(t)); }

// Throws on an unknown id, so a mistyped preset fails the test instead of quietly comparing
// against something else.
config::Theme preset(std::string_view id) {
  for (const auto& t : config::builtin_themes())
    if (t.id == id) return t;
  throw std::runtime_error("no preset");
}

// Builds the save_custom_theme argument. builtin lets a test send true to check that it is
// overridden, and the colours match those used by custom().
std::string theme_arg(std::string_view id, std::string_view name, bool builtin = false) {
  return R"({"theme":{"id":)" + json_string(id) + R"(,"name":)" + json_string(name) +
         R"(,"builtin":)" + (builtin ? "true" : "false") +
         R"(,"accent":"#111","glow":"#222","tint":"#333","text":"#444"}})";
}

// The theme that theme_arg describes with builtin false, as the commands store and answer it.
config::Theme custom(std::string id, std::string name) {
  return config::Theme{std::move(id), std::move(name), false, "#111", "#222", "#333", "#444"};
}

TEST(ThemeCommands, ListsPresetsThenCustomThemesAndResolvesTheActiveOne) {
  Harness h;
  EXPECT_EQ(h.invoke("list_themes"),
            ok(json::write_compact(config::to_json(config::builtin_themes()))));
  // With no theme set, the active theme is preset-cyan.
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(preset("preset-cyan"))));

  // A theme_id that names nothing answers the default preset and stays as it is.
  h.edit_config([](config::AppConfig& c) { c.theme_id = "gone"; });
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(preset("preset-cyan"))));
  EXPECT_EQ(h.config().theme_id, "gone");
  EXPECT_FALSE(h.config_written());
  EXPECT_TRUE(h.app().events().empty());
}

TEST(ThemeCommands, SetActiveThemeLooksUpExactIdsSavesAndAnnounces) {
  Harness h;
  // Ids are matched exactly, so a change of case finds nothing and nothing is saved.
  EXPECT_EQ(h.invoke("set_active_theme", R"({"id":"preset-Cyan"})"),
            err("主题不存在: preset-Cyan"));
  EXPECT_FALSE(h.config_written());

  const auto violet = theme_json(preset("preset-violet"));
  for (int i = 0; i < 2; ++i)  // the same id again saves and announces again
    EXPECT_EQ(h.invoke("set_active_theme", R"({"id":"preset-violet"})"), ok(violet));
  EXPECT_EQ(h.app().events(),
            (std::vector<Event>{{"theme-changed", violet}, {"theme-changed", violet}}));
  EXPECT_EQ(h.saved_config().theme_id, "preset-violet");
}

TEST(ThemeCommands, SaveCustomThemeFixesIdAndBuiltinThenReplacesMovesAndActivates) {
  Harness h;
  // An empty id is replaced with a generated one, and builtin true is stored as false.
  auto a = h.invoke("save_custom_theme", theme_arg("", "mine", true));
  ASSERT_TRUE(a.ok) << a;
  auto stored = h.config().custom_themes;
  ASSERT_EQ(stored.size(), 1u);
  // The generated id is "user-" followed by thirteen digits, the first of which is not zero.
  EXPECT_TRUE(std::regex_match(stored[0].id, std::regex("user-[1-9][0-9]{12}"))) << stored[0].id;
  EXPECT_FALSE(stored[0].builtin);
  EXPECT_EQ(a, ok(theme_json(stored[0])));
  EXPECT_EQ(h.config().theme_id, stored[0].id);

  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("b", "B")).ok);
  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("c", "C")).ok);
  // Saving b again removes the old b and appends the new one at the end, giving mine, C, B2, and
  // makes b active.
  EXPECT_EQ(h.invoke("save_custom_theme", theme_arg("b", "B2")), ok(theme_json(custom("b", "B2"))));
  std::vector<std::string> ids;
  for (const auto& t : h.saved_config().custom_themes) ids.push_back(t.name);
  EXPECT_EQ(ids, (std::vector<std::string>{"mine", "C", "B2"}));
  EXPECT_EQ(h.saved_config().theme_id, "b");
  // One theme-changed event for each of the four saves.
  EXPECT_EQ(h.app().events().size(), 4u);
  EXPECT_EQ(h.app().events().back(), (Event{"theme-changed", theme_json(custom("b", "B2"))}));
}

TEST(ThemeCommands, PresetIdsShadowCustomThemesAndCannotBeDeleted) {
  Harness h;
  // A custom theme may take a preset's id. The list then shows both, but resolving the active id
  // finds the preset first.
  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("preset-violet", "fake")).ok);
  auto listed = config::builtin_themes();
  listed.push_back(custom("preset-violet", "fake"));
  EXPECT_EQ(h.invoke("list_themes"), ok(json::write_compact(config::to_json(listed))));
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(preset("preset-violet"))));

  h.app().clear_events();
  // Every id starting with "preset-" is refused, including the bare prefix and an existing preset,
  // and nothing is announced.
  for (std::string_view id : {"preset-violet", "preset-", "preset-cyan"})
    EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":)" + json_string(id) + "}"),
              err("内建主题不可删除"));
  EXPECT_TRUE(h.app().events().empty());
  // "preset" is six bytes: not refused; it matches nothing and the active theme is answered.
  EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":"preset"})"),
            ok(theme_json(preset("preset-violet"))));
}

TEST(ThemeCommands, DeleteCustomThemeAnswersAndAnnouncesTheActiveThemeAfterwards) {
  Harness h;
  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("a", "A")).ok);
  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("b", "B")).ok);  // active: b
  h.app().clear_events();

  // Another theme: the active one stays and is answered.
  const auto b = theme_json(custom("b", "B"));
  // Deleting a theme that is not active still announces the active one.
  EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":"a"})"), ok(b));
  // An unknown id: nothing removed, still saved and answered.
  fs::remove(h.data_dir_path() / "config.json");
  EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":"nobody"})"), ok(b));
  EXPECT_TRUE(h.config_written());
  // The active theme: back to the default preset.
  const auto cyan = theme_json(preset("preset-cyan"));
  // Deleting the active theme sets theme_id back to preset-cyan.
  EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":"b"})"), ok(cyan));
  EXPECT_EQ(h.saved_config().theme_id, "preset-cyan");
  EXPECT_TRUE(h.saved_config().custom_themes.empty());
  EXPECT_EQ(h.app().events(), (std::vector<Event>{{"theme-changed", b},
                                                  {"theme-changed", b},
                                                  {"theme-changed", cyan}}));
}

TEST(ThemeCommands, IdleOpacityIsClampedInFloatArithmeticStoredAndAnnounced) {
  // Values are clamped to between 0.2 and 1.0. Values outside the float range, such as 1e39, still
  // clamp to the matching end. format_f32 writes 1 as "1.0".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.05", "0.2"}, {"-3", "0.2"},   {"0.2", "0.2"},   {"0.55", "0.55"}, {"1", "1.0"},
      {"1.7", "1.0"},  {"1e39", "1.0"}, {"1e308", "1.0"}, {"-1e39", "0.2"}, {"0.7", "0.7"},
  };
  Harness h;
  for (const auto& [sent, stored] : cases) {
    SCOPED_TRACE(sent);
    h.app().clear_events();
    // Each set answers null and announces the stored value in the same text that the getter
    // answers.
    EXPECT_EQ(h.invoke("set_kivel_idle_opacity", R"({"opacity":)" + sent + "}"), ok("null"));
    EXPECT_EQ(h.app().events(), (std::vector<Event>{{"kivel-opacity-changed", stored}}));
    EXPECT_EQ(h.invoke("get_kivel_idle_opacity"), ok(stored));
    EXPECT_EQ(json::format_f32(h.saved_config().kivel_idle_opacity), stored);
  }
}

TEST(ThemeCommands, AFailedSaveKeepsTheChangeAndAnnouncesNothing) {
  Harness h;
  h.break_saves();
  // Saving once directly captures the error text that every writer below should answer.
  const auto save_text = h.settings().save(h.config());
  ASSERT_FALSE(save_text.ok());

  EXPECT_EQ(h.invoke("set_active_theme", R"({"id":"preset-amber"})"), err(save_text.error()));
  // The new active theme is kept in memory even though writing it failed.
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(preset("preset-amber"))));
  EXPECT_EQ(h.invoke("save_custom_theme", theme_arg("x", "X")), err(save_text.error()));
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(custom("x", "X"))));
  EXPECT_EQ(h.invoke("delete_custom_theme", R"({"id":"x"})"), err(save_text.error()));
  // Deleting the active custom theme x falls back to preset-cyan in memory.
  EXPECT_EQ(h.invoke("get_active_theme"), ok(theme_json(preset("preset-cyan"))));
  EXPECT_EQ(h.invoke("set_kivel_idle_opacity", R"({"opacity":0.05})"), err(save_text.error()));
  // 0.05 is clamped to 0.2 and kept in memory without being written.
  EXPECT_EQ(h.invoke("get_kivel_idle_opacity"), ok("0.2"));
  EXPECT_TRUE(h.app().events().empty());

  // The next successful save of any writer carries all of it.
  h.mend_saves();
  ASSERT_EQ(h.invoke("set_active_theme", R"({"id":"preset-violet"})").ok, true);
  // A successful theme save writes the whole record, including the opacity kept from the failed
  // save.
  EXPECT_EQ(h.saved_config().kivel_idle_opacity, 0.2f);
}

TEST(ThemeCommands, EventsAreEmittedAfterTheSettingsLockIsReleased) {
  Harness h;
  std::vector<bool> lock_free_at_emit;
  // This runs during each emit. It tries to take the lock from another thread and records true
  // only if that succeeds within 10s.
  h.app().set_event_listener([&](const Event&) {
    // Another thread must get the lock while the emit is under way.
    auto got = std::async(std::launch::async,
                          [&] { return config::AppStateAccess::lock(h.state()).has_value(); });
    lock_free_at_emit.push_back(got.wait_for(10s) == std::future_status::ready && got.get());
  });
  ASSERT_TRUE(h.invoke("set_active_theme", R"({"id":"preset-amber"})").ok);
  ASSERT_TRUE(h.invoke("save_custom_theme", theme_arg("a", "A")).ok);
  ASSERT_TRUE(h.invoke("delete_custom_theme", R"({"id":"a"})").ok);
  ASSERT_TRUE(h.invoke("set_kivel_idle_opacity", R"({"opacity":0.5})").ok);
  // One entry for each command, as each emits one event.
  EXPECT_EQ(lock_free_at_emit, (std::vector<bool>{true, true, true, true}));
}

TEST(ThemeCommands, AnUnusableLockAnswersTheLockTexts) {
  Harness h;
  h.poison_lock();
  // clang-format off
  for (auto [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"list_themes", "{}"},
           {"get_active_theme", "{}"},
           {"set_active_theme", R"({"id":"preset-cyan"})"},
           {"save_custom_theme", theme_arg("a", "A")},
           {"delete_custom_theme", R"({"id":"a"})"}})
    EXPECT_EQ(h.invoke(name, body), err("锁获取失败")) << name;
  // clang-format on
  EXPECT_EQ(h.invoke("get_kivel_idle_opacity"), err("锁失败"));
  // The idle-opacity commands answer a different lock text from the other theme commands.
  EXPECT_EQ(h.invoke("set_kivel_idle_opacity", R"({"opacity":0.5})"), err("锁失败"));
  EXPECT_TRUE(h.app().events().empty());
}

}  // namespace
}  // namespace harbix::main::testing
