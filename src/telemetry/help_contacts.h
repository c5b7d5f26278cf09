// The help-contacts refresh: once per start the support contacts that the settings page shows
// are fetched from the service and stored when they differ. Silent in every outcome.
#pragma once

#include <chrono>

#include "config/app_state.h"
#include "core/json/json.h"
#include "telemetry/service.h"

namespace harbix::telemetry {

inline constexpr std::string_view kHelpPath = "/api/v1/help";
inline constexpr std::chrono::seconds kHelpDelay{4};
inline constexpr std::chrono::seconds kHelpLimit{30};

// Copies each string member qq, email, website of `reply` (when an object) that differs from
// the stored help_qq, help_email, help_website; saves the settings once when any changed (a
// failed save keeps the change in memory). Runs under the settings lock; false when the lock
// cannot be taken.
bool apply_help_contacts(config::AppState& state, const json::Value& reply);

// After `delay` (abortable at quit), GETs base + "/api/v1/help" with a 30 s limit, and applies a
// JSON reply whatever its status. Returns at once.
void fetch_help_contacts(config::AppState& state, const ServiceLink& service,
                         std::chrono::steady_clock::duration delay = kHelpDelay);

}  // namespace harbix::telemetry
