/*
 * Describes the product to the framework: its window table, its updater settings and key, its
 * default icon and its build identity. page_window sets the shared baseline of a resizable,
 * transparent window without decorations, and each builder overrides what differs. The rebuilt
 * variants start from the configured builders and change visibility, title or size.
 * granted_windows derives its labels from windows(), so the two lists cannot drift apart.
 * app_context gathers all of it together with the page files it is given.
 */
#include "main/product.h"

#include "harbix/build_config.h"
#include "updater/updater.h"

namespace harbix::main::product {
namespace {

using platform::WindowConfig;

// The updater's public key is a build setting (cmake/BuildSettings.cmake).
constexpr std::string_view kUpdaterPublicKey = build::updater_public_key;

// Every window is a frameless, transparent page window; each builder below adds what is its own.
WindowConfig page_window(std::string_view label, std::string title, double width, double height,
                         bool visible) {
  WindowConfig w;
  w.label = std::string(label);
  w.title = std::move(title);
  w.width = width;
  w.height = height;
  w.resizable = true;
  w.visible = visible;
  w.transparent = true;
  w.decorations = false;
  return w;
}

WindowConfig main_window() {
  WindowConfig w = page_window(windows::kMain, "Harbix", 300, 500, true);
  // The min and max sizes here are the limits the stored main-panel size is checked against at
  // start.
  w.position = {{100, 100}};
  w.min_size = {{260, 400}};
  w.max_size = {{560, 900}};
  w.always_on_top = true;
  w.skip_taskbar = true;
  return w;
}

WindowConfig settings_window() {
  WindowConfig w = page_window(windows::kSettings, "设置", 460, 600, false);
  w.min_size = {{420, 520}};
  return w;
}

WindowConfig theme_window() {
  WindowConfig w = page_window(windows::kTheme, "Theme", 460, 600, false);
  // Overrides the resizable flag that page_window sets for every window.
  w.resizable = false;
  return w;
}

}  // namespace

std::vector<WindowConfig> windows() { return {main_window(), settings_window(), theme_window()}; }

// Builds every full config only to take its labels, in the same order as windows().
std::vector<std::string> granted_windows() {
  std::vector<std::string> labels;
  for (const auto& w : windows()) labels.push_back(w.label);
  return labels;
}

WindowConfig settings_window_rebuilt() {
  WindowConfig w = settings_window();
  // Shown at once because a command rebuilds it; always_on_top is added here and is not part of
  // the configured settings window.
  w.visible = true;
  w.always_on_top = true;
  return w;
}

WindowConfig theme_window_rebuilt() {
  WindowConfig w = theme_window();
  // Only the title and the width change (460 to 440); the height stays 600.
  w.title = "主题";
  w.width = 440;
  w.visible = true;
  return w;
}

json::Value updater_settings() {
  json::Object o;
  o.push_back({"active", json::Value::boolean(true), {}});
  o.push_back({"dialog", json::Value::boolean(false), {}});
  json::Array endpoints;
  endpoints.push_back(json::Value::string(
      updater::program_updater_settings(build::service_base_url, kUpdaterPublicKey, {}).endpoint));
  o.push_back({"endpoints", json::Value::array(std::move(endpoints)), {}});
  o.push_back({"pubkey", json::Value::string(std::string(kUpdaterPublicKey)), {}});
  return json::Value::object(std::move(o));
}

std::string_view updater_public_key() { return kUpdaterPublicKey; }

// A cyan rounded square on transparency.
platform::DefaultIcon default_icon() {
  using platform::kIconSide;
  // Value-initialised, so every byte starts at zero and the skipped corner pixels keep that zero.
  platform::DefaultIcon icon{};
  for (int y = 0; y < kIconSide; ++y) {
    for (int x = 0; x < kIconSide; ++x) {
      // True for only four pixels, the ones where both x and y are at an edge.
      const bool corner = (x == 0 || x == kIconSide - 1) && (y == 0 || y == kIconSide - 1);
      // Rows are laid out in order with 4 bytes per pixel. For example, x=2, y=1 starts at byte
      // (1*kIconSide+2)*4.
      std::uint8_t* px = &icon[static_cast<std::size_t>((y * kIconSide + x) * 4)];
      if (corner) continue;
      px[0] = 0x67;
      px[1] = 0xe8;
      px[2] = 0xf9;
      px[3] = 0xff;
    }
  }
  return icon;
}

platform::AppContext app_context(std::span<const platform::PageFile> page_files) {
  platform::AppContext c;
  // Product name, version and identifier come from the build settings, not from the environment.
  c.product_name = std::string(build::product_name);
  c.version = std::string(build::version);
  c.identifier = std::string(build::identifier);
  c.windows = windows();
  c.granted_windows = granted_windows();
  c.page_files = page_files;
  c.default_icon = default_icon();
  return c;
}

}  // namespace harbix::main::product
