/*
 * Combines the built-in presets from config::builtin_themes with the custom themes stored in
 * AppConfig; find_theme searches the presets before the customs. Each change goes through
 * state.update, and a theme-changed event carrying the resulting theme's JSON is emitted only when
 * that update succeeded. The idle opacity is clamped to [0.2, 1.0] before it is stored, and its
 * read and write report lock failure with their own text.
 */
#include "main/commands/themes.h"

#include <algorithm>
#include <chrono>

#include "main/commands/texts.h"
#include "main/events.h"

namespace harbix::main {

namespace {

constexpr float kMinOpacity = 0.2f;
constexpr float kMaxOpacity = 1.0f;

void remove_themes_with_id(std::vector<config::Theme>& themes, const std::string& id) {
  std::erase_if(themes, [&](const config::Theme& t) { return t.id == id; });
}

// Falls back to default_theme when the stored theme_id names no preset and no custom theme.
config::Theme active_theme(const config::AppConfig& c, const std::vector<config::Theme>& presets) {
  const auto* t = find_theme(presets, c.custom_themes, c.theme_id);
  return t ? *t : config::default_theme();
}

void announce(platform::EventSink& events, std::string_view name, const json::Value& payload) {
  events.emit_all(name, json::write_compact(payload));
}

}  // namespace

const config::Theme* find_theme(const std::vector<config::Theme>& presets,
                                const std::vector<config::Theme>& custom, const std::string& id) {
  for (const auto* list : {&presets, &custom})
    for (const auto& t : *list)
      if (t.id == id) return &t;
  return nullptr;
}

// The presets are built before the lock is taken and the customs are appended under it, giving the
// presets in order followed by the customs in stored order.
Result<std::vector<config::Theme>> list_themes(config::AppState& state) {
  auto themes = config::builtin_themes();
  return state.read([&](const config::AppConfig& c) {
    themes.insert(themes.end(), c.custom_themes.begin(), c.custom_themes.end());
    return std::move(themes);
  });
}

Result<config::Theme> get_active_theme(config::AppState& state) {
  const auto presets = config::builtin_themes();
  return state.read([&](const config::AppConfig& c) { return active_theme(c, presets); });
}

// An unknown id returns "主题不存在: " followed by the id, leaves theme_id unchanged and emits nothing.
Result<config::Theme> set_active_theme(config::AppState& state, platform::EventSink& events,
                                       const std::string& id) {
  const auto presets = config::builtin_themes();
  auto chosen = state.update([&](config::AppConfig& c) -> Result<config::Theme> {
    const auto* found = find_theme(presets, c.custom_themes, id);
    if (!found) return fail(texts::kThemeNotFound, id);
    c.theme_id = id;
    return *found;
  });
  if (chosen) announce(events, events::kThemeChanged, config::to_json(*chosen));
  return chosen;
}

Result<config::Theme> save_custom_theme(config::AppState& state, platform::EventSink& events,
                                        config::Theme theme) {
  // An empty id gets one from the current milliseconds since the epoch: 42 ms would give
  // "user-42".
  if (theme.id.empty()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    theme.id = std::string(texts::kUserThemePrefix) + std::to_string(ms);
  }
  // Forced to false whatever the page sent, so a saved theme always counts as custom.
  theme.builtin = false;
  Status saved = state.update([&](config::AppConfig& c) {
    // Removing any entry with the same id first makes a save replace it instead of adding a
    // second; the replacement lands at the list's end and becomes active.
    remove_themes_with_id(c.custom_themes, theme.id);
    c.custom_themes.push_back(theme);
    c.theme_id = theme.id;
  });
  if (!saved) return std::move(saved).take_error();
  announce(events, events::kThemeChanged, config::to_json(theme));
  return theme;
}

Result<config::Theme> delete_custom_theme(config::AppState& state, platform::EventSink& events,
                                          const std::string& id) {
  // Ids starting with "preset-" are refused before the lock is taken, with no state change and no
  // event.
  if (id.starts_with(texts::kPresetPrefix))
    return fail(std::string(texts::kBuiltinThemeUndeletable));
  const auto presets = config::builtin_themes();
  auto active = state.update([&](config::AppConfig& c) {
    remove_themes_with_id(c.custom_themes, id);
    // Deleting the active theme falls back to the default theme's id; an unknown id removes
    // nothing but still yields the active theme.
    if (c.theme_id == id) c.theme_id = config::default_theme().id;
    return active_theme(c, presets);
  });
  // Every successful delete announces the theme that is now active, even when it did not change.
  if (active) announce(events, events::kThemeChanged, config::to_json(*active));
  return active;
}

// The text passed here replaces update's usual lock-failure wording.
Result<float> get_kivel_idle_opacity(config::AppState& state) {
  return state.read([](const config::AppConfig& c) { return c.kivel_idle_opacity; },
                    texts::kOpacityLockFailed);
}

Status set_kivel_idle_opacity(config::AppState& state, platform::EventSink& events, float opacity) {
  // Raise first, then lower, in float arithmetic: +inf (a double beyond the float range) ends
  // at the upper bound.
  float clamped = opacity;
  // Examples: 0.05 becomes 0.2, 1.5 becomes 1.0, and 0.6 is kept.
  if (clamped < kMinOpacity) clamped = kMinOpacity;
  if (clamped > kMaxOpacity) clamped = kMaxOpacity;
  Status saved = state.update([&](config::AppConfig& c) { c.kivel_idle_opacity = clamped; },
                              texts::kOpacityLockFailed);
  if (!saved) return saved;
  // The event carries the clamped value, not the one requested.
  announce(events, events::kKivelOpacityChanged, json::Value::float32(clamped));
  return {};
}

}  // namespace harbix::main
