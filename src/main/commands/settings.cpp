#include "main/commands/settings.h"

#include <utility>

#include "config/settings_file.h"
#include "main/events.h"

namespace harbix::main {
namespace {

using config::AppConfig;
using config::GeneralSettings;
using config::kLockFailed;

// The keys both records share, each under the same name.
constexpr std::pair<bool GeneralSettings::*, bool AppConfig::*> kSwitches[] = {
    {&GeneralSettings::notify_on_success, &AppConfig::notify_on_success},
    {&GeneralSettings::auto_update, &AppConfig::auto_update},
    {&GeneralSettings::auto_launch, &AppConfig::auto_launch},
    {&GeneralSettings::transparent_mode, &AppConfig::transparent_mode},
    {&GeneralSettings::telemetry_enabled, &AppConfig::telemetry_enabled},
    {&GeneralSettings::onboarding_completed, &AppConfig::onboarding_completed},
};
constexpr std::pair<std::string GeneralSettings::*, std::string AppConfig::*> kHelpTexts[] = {
    {&GeneralSettings::help_qq, &AppConfig::help_qq},
    {&GeneralSettings::help_email, &AppConfig::help_email},
    {&GeneralSettings::help_website, &AppConfig::help_website},
};

}  // namespace

Result<GeneralSettings> get_settings(config::AppState& state) {
  GeneralSettings out;
  {
    auto guard = state.config().lock();
    if (!guard) return fail(kLockFailed);
    const AppConfig& c = **guard;
    for (const auto& [general, config] : kSwitches) out.*general = c.*config;
    for (const auto& [general, config] : kHelpTexts) out.*general = c.*config;
  }
  return out;
}

Status save_settings(config::AppState& state, platform::EventSink& events,
                     platform::Autostart& autostart, const GeneralSettings& settings) {
  bool was_transparent = false;
  bool auto_launch = false;
  bool transparent = false;
  {
    auto guard = state.config().lock();
    if (!guard) return fail(kLockFailed);
    AppConfig& c = **guard;
    was_transparent = c.transparent_mode;
    for (const auto& [general, config] : kSwitches) c.*config = settings.*general;
    // An empty text keeps the stored contact, so no contact can be cleared from the page.
    for (const auto& [general, config] : kHelpTexts) {
      if (!(settings.*general).empty()) c.*config = settings.*general;
    }
    if (Status saved = config::save_config(c); !saved) return saved;
    auto_launch = c.auto_launch;
    transparent = c.transparent_mode;
  }
  (void)(auto_launch ? autostart.enable() : autostart.disable());
  if (transparent != was_transparent) {
    events.emit_all(events::kTransparentModeChanged,
                    json::write_compact(json::Value::boolean(transparent)));
  }
  return {};
}

Result<std::vector<config::Zone>> get_zones(config::AppState& state) {
  std::vector<config::Zone> zones;
  {
    auto guard = state.config().lock();
    if (!guard) return fail(kLockFailed);
    zones = (*guard)->zones;
  }
  return zones;
}

Status save_zones(config::AppState& state, platform::EventSink& events,
                  std::vector<config::Zone> zones) {
  {
    auto guard = state.config().lock();
    if (!guard) return fail(kLockFailed);
    AppConfig& c = **guard;
    c.zones = std::move(zones);
    if (Status saved = config::save_config(c); !saved) return saved;
  }
  events.emit_all(events::kZonesUpdated, json::write_compact(json::Value::null()));
  return {};
}

}  // namespace harbix::main
