// The bodies of the settings and zones commands. Each takes the settings lock, changes and saves
// under it, and emits or switches launch at login only after the lock is released and the save
// succeeded. Each answers the JSON value to send back (null for none) or the error text: "锁获取失败"
// for an unusable lock, the save's own text for a failed save (the change then stays in memory).
#pragma once

#include <string_view>
#include <vector>

#include "config/app_state.h"
#include "config/records.h"
#include "core/json/json.h"
#include "core/result.h"
#include "platform/app.h"

namespace harbix::config {

inline constexpr std::string_view kZonesUpdated = "zones-updated";
inline constexpr std::string_view kTransparentModeChanged = "transparent-mode-changed";

// The GeneralSettings object of the stored record.
Result<json::Value> get_settings(AppState& state);

// Overwrites the six switches, and each help text that is not empty (zero bytes); saves. After a
// successful save: launch at login switched to `auto_launch` (outcome ignored), then
// "transparent-mode-changed" with the new value when it changed. Answers null.
Result<json::Value> save_settings(AppState& state, platform::EventSink& events,
                                  platform::Autostart& autostart, const GeneralSettings& settings);

// The zone list in stored order.
Result<json::Value> get_zones(AppState& state);

// Replaces the zone list whole, exactly as given; saves; then "zones-updated" with null.
// Answers null.
Result<json::Value> save_zones(AppState& state, platform::EventSink& events,
                               std::vector<Zone> zones);

}  // namespace harbix::config
