/*
 * Copies the page's GeneralSettings to and from the stored AppConfig through two tables of
 * member-pointer pairs, and reads and replaces the zone list. Every read or change runs inside an
 * AppState read or update callback. Autostart switching and events happen only after update has
 * returned success, using values captured during the update.
 */
#include "main/commands/settings.h"

#include <utility>

#include "main/events.h"

namespace harbix::main {
namespace {

using config::AppConfig;
using config::GeneralSettings;

// The keys both records share, each under the same name.
constexpr std::pair<bool GeneralSettings::*, bool AppConfig::*> kSwitches[] = {
    {&GeneralSettings::notify_on_success, &AppConfig::notify_on_success},
    {&GeneralSettings::auto_update, &AppConfig::auto_update},
    {&GeneralSettings::auto_launch, &AppConfig::auto_launch},
    {&GeneralSettings::transparent_mode, &AppConfig::transparent_mode},
    {&GeneralSettings::telemetry_enabled, &AppConfig::telemetry_enabled},
    {&GeneralSettings::onboarding_completed, &AppConfig::onboarding_completed},
};
// Kept apart from the switches because an empty page text must not overwrite the stored one, while
// a switch is always copied.
constexpr std::pair<std::string GeneralSettings::*, std::string AppConfig::*> kHelpTexts[] = {
    {&GeneralSettings::help_qq, &AppConfig::help_qq},
    {&GeneralSettings::help_email, &AppConfig::help_email},
    {&GeneralSettings::help_website, &AppConfig::help_website},
};

}  // namespace

// Builds a fresh GeneralSettings and fills it pair by pair from the stored record; a field named
// in neither table keeps its default.
Result<GeneralSettings> get_settings(config::AppState& state) {
  return state.read([](const AppConfig& c) {
    GeneralSettings out;
    for (const auto& [general, config] : kSwitches) out.*general = c.*config;
    for (const auto& [general, config] : kHelpTexts) out.*general = c.*config;
    return out;
  });
}

Status save_settings(config::AppState& state, platform::EventSink& events,
                     platform::Autostart& autostart, const GeneralSettings& settings) {
  struct Changed {
    bool was_transparent;
    bool transparent;
    bool auto_launch;
  };
  // The lambda returns Changed so the autostart and event decisions can be made after the lock is
  // gone, from values taken under it.
  auto changed = state.update([&](AppConfig& c) {
    // Read before the switch loop overwrites it; comparing it with the new value decides the event
    // below.
    const bool was_transparent = c.transparent_mode;
    for (const auto& [general, config] : kSwitches) c.*config = settings.*general;
    // An empty text keeps the stored contact, so no contact can be cleared from the page.
    for (const auto& [general, config] : kHelpTexts) {
      if (!(settings.*general).empty()) c.*config = settings.*general;
    }
    return Changed{was_transparent, c.transparent_mode, c.auto_launch};
  });
  // A failed update skips both the autostart switch and the event.
  if (!changed) return std::move(changed).take_error();
  (void)(changed->auto_launch ? autostart.enable() : autostart.disable());
  // Only a real change is announced: stored false and saved true emits true, while saving true
  // over true emits nothing.
  if (changed->transparent != changed->was_transparent) {
    events.emit_all(events::kTransparentModeChanged,
                    json::write_compact(json::Value::boolean(changed->transparent)));
  }
  return {};
}

Result<std::vector<config::Zone>> get_zones(config::AppState& state) {
  return state.read([](const AppConfig& c) { return c.zones; });
}

Status save_zones(config::AppState& state, platform::EventSink& events,
                  std::vector<config::Zone> zones) {
  // The list is moved into the record inside the update; a failed save returns its status and
  // sends no event.
  if (Status saved = state.update([&](AppConfig& c) { c.zones = std::move(zones); }); !saved)
    return saved;
  // Sent after every successful save, even when the list is unchanged, with the null payload.
  events.emit_all(events::kZonesUpdated, platform::kNullPayload);
  return {};
}

}  // namespace harbix::main
