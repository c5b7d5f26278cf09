// The bodies of the settings and zones commands. Each takes the settings lock, changes and saves
// under it, and emits or switches launch at login only after the lock is released and the save
// succeeded. Each answers its value or the error text: "锁获取失败"
// for an unusable lock, the save's own text for a failed save (the change then stays in memory).
#pragma once

#include <string_view>
#include <vector>

#include "config/app_state.h"
#include "config/records.h"
#include "core/result.h"
#include "platform/app.h"

namespace harbix::main {

// The GeneralSettings object of the stored record.
Result<config::GeneralSettings> get_settings(config::AppState& state);

// Overwrites the six switches, and each help text that is not empty (zero bytes); saves. After a
// successful save: launch at login switched to `auto_launch` (outcome ignored), then
// "transparent-mode-changed" with the new value when it changed.
Status save_settings(config::AppState& state, platform::EventSink& events,
                     platform::Autostart& autostart, const config::GeneralSettings& settings);

// The zone list in stored order.
Result<std::vector<config::Zone>> get_zones(config::AppState& state);

// Replaces the zone list whole, exactly as given; saves; then "zones-updated" with null.
Status save_zones(config::AppState& state, platform::EventSink& events,
                  std::vector<config::Zone> zones);

}  // namespace harbix::main
