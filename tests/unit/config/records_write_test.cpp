// Writing the shared records: the settings file's pretty text, the compact answers, the presets,
// and what survives a write and a read.
#include <gtest/gtest.h>

#include <string>

#include "config/records.h"
#include "core/json/json.h"
#include "harbix/build_config.h"

namespace harbix::config {
namespace {

// Builds the JSON string literal for s with the writer's own escaping, so the golden text below
// matches whatever help values the build config holds, empty ones included.
std::string quoted(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

// The default record's pretty text is compared byte for byte. It checks the two-space indent, the
// key order, empty arrays as [], an absent window size as null, non-ASCII text written unescaped,
// and 32-bit floats printed short (0.9, not a long expansion).
TEST(AppConfigWriting, DefaultRecordGoldenPrettyText) {
  // clang-format off
  const std::string expected =
      "{\n"
      "  \"theme\": \"auto\",\n"
      "  \"opacity\": 0.9,\n"
      "  \"auto_launch\": true,\n"
      "  \"zones\": [\n"
      "    {\n"
      "      \"id\": \"zone-1\",\n"
      "      \"name\": \"文件夹 1\",\n"
      "      \"target_path\": \"\",\n"
      "      \"color\": \"blue\",\n"
      "      \"icon\": \"📁\",\n"
      "      \"conflict_strategy\": \"rename\",\n"
      "      \"enabled\": true,\n"
      "      \"classify_strategy\": \"flat\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"zone-2\",\n"
      "      \"name\": \"文件夹 2\",\n"
      "      \"target_path\": \"\",\n"
      "      \"color\": \"green\",\n"
      "      \"icon\": \"📂\",\n"
      "      \"conflict_strategy\": \"rename\",\n"
      "      \"enabled\": true,\n"
      "      \"classify_strategy\": \"flat\"\n"
      "    }\n"
      "  ],\n"
      "  \"notify_on_success\": true,\n"
      "  \"auto_update\": true,\n"
      "  \"watch_tasks\": [],\n"
      "  \"transparent_mode\": true,\n"
      "  \"theme_id\": \"preset-cyan\",\n"
      "  \"custom_themes\": [],\n"
      "  \"main_window_size\": null,\n"
      "  \"kivel_idle_opacity\": 0.55,\n"
      "  \"telemetry_enabled\": true,\n"
      "  \"onboarding_completed\": false,\n"
      "  \"help_qq\": " + quoted(build::default_help_qq) + ",\n"
      "  \"help_email\": " + quoted(build::default_help_email) + ",\n"
      "  \"help_website\": " + quoted(build::default_help_website) + "\n"
      "}";
  // clang-format on
  EXPECT_EQ(json::write_pretty(to_json(AppConfig::default_config())), expected);
}

// Checks three points of the pretty writer: whole numbers keep a ".0" (1.0, 960.0), a pair becomes
// a two-element array with one number per line, and strings inside nested objects are escaped.
TEST(AppConfigWriting, PrettyPairsAndThemesAndRoundTrip) {
  AppConfig c = AppConfig::default_config();
  c.main_window_size = std::make_pair(960.0, 600.5);
  c.opacity = 1.0f;
  // The quote and newline in the name must come out as \" and \n, as the search for the name text
  // below expects.
  c.custom_themes.push_back(Theme{"c", "名\"字\n", false, "a", "g", "t", "x"});
  c.watch_tasks.push_back(
      WatchTask{"w", "/in", "/out", true, true, ClassifyStrategy::date_category});
  std::string text = json::write_pretty(to_json(c));
  EXPECT_NE(text.find("  \"opacity\": 1.0,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"main_window_size\": [\n    960.0,\n    600.5\n  ],\n"),
            std::string::npos);
  // A six-space indent before "builtin" places the theme inside the custom_themes array. builtin
  // is written right after name.
  EXPECT_NE(text.find("\"name\": \"名\\\"字\\n\",\n      \"builtin\": false,"), std::string::npos);
  // Reading the pretty text back must give an equal record, so no field is dropped or altered by
  // formatting.
  auto back = read_app_config_text(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, c);
  // The defaults read back equal as well, 32-bit floats included.
  auto defaults = read_app_config_text(json::write_pretty(to_json(AppConfig::default_config())));
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(*defaults, AppConfig::default_config());
}

// There are exactly three presets, and the default theme is the first. Compact text has no blanks,
// and each theme keeps the key order id, name, builtin, accent, glow, tint, text.
TEST(ThemeWriting, PresetsAndCompactForms) {
  auto presets = builtin_themes();
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(default_theme(), presets[0]);
  EXPECT_EQ(
      json::write_compact(to_json(presets)),
      "[{\"id\":\"preset-cyan\",\"name\":\"青蓝\",\"builtin\":true,\"accent\":\"rgba(103,232,249,0.85)\","
      "\"glow\":\"rgba(103,232,249,0.55)\",\"tint\":\"rgba(8,11,22,0.82)\",\"text\":\"rgba(255,255,255,0.92)\"},"
      "{\"id\":\"preset-violet\",\"name\":\"帕热紫\",\"builtin\":true,\"accent\":\"rgba(192,132,252,0.90)\","
      "\"glow\":\"rgba(168,85,247,0.55)\",\"tint\":\"rgba(20,12,32,0.84)\",\"text\":\"rgba(247,237,255,0.94)\"},"
      "{\"id\":\"preset-amber\",\"name\":\"暖琥珀\",\"builtin\":true,\"accent\":\"rgba(251,191,36,0.92)\","
      "\"glow\":\"rgba(245,158,11,0.55)\",\"tint\":\"rgba(28,18,12,0.84)\",\"text\":\"rgba(254,243,199,0.94)\"}]");
  // Reads each preset from its JSON value rather than from text, so only the field mapping is
  // exercised.
  for (const Theme& t : presets) {
    auto back = read_theme(to_json(t));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, t);
  }
}

// help_qq is set so the output shows it comes from the field. In a default-constructed
// GeneralSettings, help_email and help_website stay empty, unlike in AppConfig::default_config.
TEST(GeneralSettingsWriting, NineKeysInOrder) {
  GeneralSettings g;
  g.help_qq = "1";
  EXPECT_EQ(
      json::write_compact(to_json(g)),
      "{\"notify_on_success\":true,\"auto_update\":true,\"auto_launch\":true,\"transparent_mode\":true,"
      "\"telemetry_enabled\":true,\"onboarding_completed\":false,\"help_qq\":\"1\",\"help_email\":\"\","
      "\"help_website\":\"\"}");
}

// Names match exactly and by case, so "Flat" fails. The error lists every accepted name in
// backquotes, in the order the strategies are declared.
TEST(StrategyNames, ExactAndCaseSensitive) {
  EXPECT_EQ(classify_from_name("date_category").value(), ClassifyStrategy::date_category);
  EXPECT_EQ(conflict_from_name("skip").value(), ConflictStrategy::skip);
  EXPECT_EQ(
      classify_from_name("Flat").error(),
      "unknown variant `Flat`, expected one of `flat`, `date_full`, `date_month`, `category_only`, "
      "`date_category`");
  EXPECT_EQ(conflict_from_name("later").error(),
            "unknown variant `later`, expected one of `rename`, `overwrite`, `skip`");
  // For each of the five strategies, name_of and classify_from_name undo each other, and to_json
  // writes the same name as a JSON string.
  for (auto s : {ClassifyStrategy::flat, ClassifyStrategy::date_full, ClassifyStrategy::date_month,
                 ClassifyStrategy::category_only, ClassifyStrategy::date_category}) {
    EXPECT_EQ(classify_from_name(name_of(s)).value(), s);
    EXPECT_EQ(json::write_compact(to_json(s)), "\"" + std::string(name_of(s)) + "\"");
  }
}

}  // namespace
}  // namespace harbix::config
