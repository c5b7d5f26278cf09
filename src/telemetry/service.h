// What every exchange with the service shares: its base address, the HTTP client, the runner
// whose threads carry the network work (aborted at quit), the report constants and the switch.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "config/app_state.h"
#include "harbix/build_config.h"
#include "net/http_client.h"
#include "net/network_jobs.h"

namespace harbix::telemetry {

struct ServiceLink {
  net::HttpClient& http;
  net::NetworkJobs& jobs;
  std::string base_url;  // the address of a path is base_url + path
};

inline constexpr std::string_view kReportVersion = build::version;
inline constexpr std::string_view kReportPlatform = build::report_platform;

// Replies read from the service are held up to this size; a longer one counts as no reply.
inline constexpr std::size_t kMaxReply = 1024 * 1024;

// The user's consent: `telemetry_enabled`, read under the settings lock and released at once.
// A lock that cannot be taken counts as no consent.
bool telemetry_consent(config::AppState& state);

}  // namespace harbix::telemetry
