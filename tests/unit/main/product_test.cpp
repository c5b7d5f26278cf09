/*
 * Checks the fixed product description built by app_context from an empty input and its companion
 * functions: the three-window table, the rebuilt settings and theme windows, the identity and
 * build version, the updater settings as compact JSON, and the built-in icon. Every expectation is
 * a literal, so changing any product constant means changing the matching line here.
 */
#include "main/product.h"

#include <string>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "harbix/build_config.h"
#include "platform/permissions.h"

namespace harbix::main::product {
namespace {

using platform::AppContext;
using platform::WindowConfig;

TEST(AppContext, WindowTable) {
  // The table is positional: index 0, 1 and 2 must be main, settings and theme, or the references
  // taken below point at the wrong windows.
  const AppContext c = app_context({});
  ASSERT_EQ(c.windows.size(), 3u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& settings = c.windows[1];
  const WindowConfig& theme = c.windows[2];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(settings.label, "settings");
  EXPECT_EQ(theme.label, "theme");

  EXPECT_EQ(main.title, "Harbix");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(300.0, 500.0));
  EXPECT_EQ(main.position, std::optional(std::pair(100.0, 100.0)));
  EXPECT_EQ(main.min_size, std::optional(std::pair(260.0, 400.0)));
  EXPECT_EQ(main.max_size, std::optional(std::pair(560.0, 900.0)));
  // Only the main panel starts visible, pinned on top and off the taskbar; the first loop below
  // checks that the other two have none of these.
  EXPECT_TRUE(main.visible && main.always_on_top && main.skip_taskbar && main.resizable);

  EXPECT_EQ(settings.title, "设置");
  EXPECT_EQ(std::pair(settings.width, settings.height), std::pair(460.0, 600.0));
  EXPECT_EQ(settings.min_size, std::optional(std::pair(420.0, 520.0)));
  EXPECT_FALSE(settings.position || settings.max_size);
  EXPECT_TRUE(settings.resizable);

  EXPECT_EQ(theme.title, "Theme");
  EXPECT_EQ(std::pair(theme.width, theme.height), std::pair(460.0, 600.0));
  EXPECT_FALSE(theme.resizable || theme.min_size || theme.max_size);

  for (const auto* w : {&settings, &theme}) {
    EXPECT_FALSE(w->visible || w->always_on_top || w->skip_taskbar) << w->label;
  }
  // All three windows share these options: no decorations, not centred, transparent, and the same
  // page.
  for (const auto& w : c.windows) {
    EXPECT_TRUE(w.transparent && w.shadow && w.focus && w.drag_drop) << w.label;
    EXPECT_FALSE(w.decorations || w.center) << w.label;
    EXPECT_EQ(w.url, "index.html") << w.label;
  }
}

// The rebuilt windows differ from the table: settings comes back visible and on top, and theme has
// another title and is 440 wide rather than 460.
TEST(AppContext, RebuiltWindowsKeepTheTableOptions) {
  const WindowConfig s = settings_window_rebuilt();
  EXPECT_EQ(s.label, "settings");
  EXPECT_EQ(s.title, "设置");
  EXPECT_TRUE(s.visible && s.always_on_top && s.resizable && s.transparent);
  EXPECT_FALSE(s.decorations);
  EXPECT_EQ(s.min_size, std::optional(std::pair(420.0, 520.0)));

  const WindowConfig t = theme_window_rebuilt();
  EXPECT_EQ(t.label, "theme");
  EXPECT_EQ(t.title, "主题");
  EXPECT_EQ(std::pair(t.width, t.height), std::pair(440.0, 600.0));
  EXPECT_TRUE(t.visible && t.transparent);
  EXPECT_FALSE(t.resizable || t.decorations || t.always_on_top || t.skip_taskbar);
}

TEST(AppContext, IdentityAndUpdaterSettings) {
  const AppContext c = app_context({});
  EXPECT_EQ(c.product_name, "Harbix");
  EXPECT_EQ(c.version, "1.0.12");
  EXPECT_EQ(c.identifier, "com.harbix.app");
  EXPECT_EQ(build::version_major, 1);
  EXPECT_EQ(build::version_minor, 0);
  EXPECT_EQ(build::version_patch, 12);
  EXPECT_EQ(platform::granted_operations().size(), 135u);
  EXPECT_EQ(c.granted_windows, (std::vector<std::string>{"main", "settings", "theme"}));
  // The expected text embeds updater_public_key itself, so only the layout and key order written
  // by write_compact are pinned, not the key.
  EXPECT_EQ(json::write_compact(updater_settings()),
            "{\"active\":true,\"dialog\":false,\"endpoints\":[\"https://service.harbix.app/api/"
            "update/{{target}}/{{arch}}/latest.json\"],\"pubkey\":\"" +
                std::string(updater_public_key()) + "\"}");
}

// Only the shape of the key is checked: 152 characters and no '=' in it.
TEST(AppContext, UpdaterKeyHasTheMinisignForm) {
  const std::string_view key = updater_public_key();
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find('='), std::string_view::npos);
}

// 1024 bytes are 16 × 16 pixels of 4 bytes; byte 3 is the top-left pixel's last byte, and (8 × 16
// + 8) × 4 + 3 = 547 is that byte for row 8, column 8.
TEST(AppContext, DefaultIconIsSixteenSquare) {
  const AppContext c = app_context({});
  EXPECT_EQ(c.default_icon.size(), 1024u);
  EXPECT_EQ(c.default_icon[3], 0);  // transparent corner
  EXPECT_EQ(c.default_icon[(8 * 16 + 8) * 4 + 3], 0xff);
}

}  // namespace
}  // namespace harbix::main::product
