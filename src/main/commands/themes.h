// The theme and idle-opacity commands. Each change is saved while the settings lock is held;
// its event follows only a successful save, after the lock is released.
#pragma once

#include <string>
#include <vector>

#include "config/app_state.h"
#include "config/records.h"
#include "core/result.h"
#include "platform/app.h"

namespace harbix::main {

Result<std::vector<config::Theme>> list_themes(config::AppState& state);
Result<config::Theme> get_active_theme(config::AppState& state);
Result<config::Theme> set_active_theme(config::AppState& state, platform::EventSink& events,
                                       const std::string& id);
Result<config::Theme> save_custom_theme(config::AppState& state, platform::EventSink& events,
                                        config::Theme theme);
Result<config::Theme> delete_custom_theme(config::AppState& state, platform::EventSink& events,
                                          const std::string& id);
Result<float> get_kivel_idle_opacity(config::AppState& state);
Status set_kivel_idle_opacity(config::AppState& state, platform::EventSink& events, float opacity);

// The first of the presets, then the custom themes, whose id is `id`; presets shadow customs.
const config::Theme* find_theme(const std::vector<config::Theme>& presets,
                                const std::vector<config::Theme>& custom, const std::string& id);

}  // namespace harbix::main
