// The funnel events and the usage report: small JSON records posted to the service while the
// user consents. Every outcome of the requests is dropped; nothing waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "archive/archive.h"
#include "config/app_state.h"
#include "core/result.h"
#include "telemetry/client_id.h"
#include "telemetry/service.h"

namespace harbix::telemetry {

inline constexpr std::string_view kEventsPath = "/api/events";
inline constexpr std::string_view kTelemetryPath = "/api/telemetry";
inline constexpr std::chrono::seconds kReportLimit{5};  // the whole exchange
inline constexpr std::chrono::seconds kUsageReportDelay{5};

// Each body carries the build's version and platform.
struct FunnelEvent {
  std::string client_id;
  std::string event;
  std::string version = std::string(kReportVersion);
  std::string platform = std::string(kReportPlatform);
  // {"client_id","event","version","platform"}, compact.
  std::string to_json_text() const;
};

struct UsageReport {
  std::string client_id;
  std::uint64_t watch_task_count = 0;  // both counts taken modulo 2^32 (send_usage_report)
  std::uint64_t zone_count = 0;
  std::uint64_t total_archived = 0;
  std::string theme_id;
  std::string version = std::string(kReportVersion);
  std::string platform = std::string(kReportPlatform);
  // {"client_id","version","platform","watch_task_count","zone_count","total_archived",
  // "theme_id"}, compact.
  std::string to_json_text() const;
};

// Posts `body` to base + `path` as application/json on a thread of the runner, with the 5 s
// limit; the outcome is dropped. Returns at once.
void post_report(const ServiceLink& service, std::string_view path, std::string body);

// The command body: with consent, reads (or makes) the client id in `client_id` and starts the
// post of the event; without, touches nothing. Never waits for the network.
Status log_funnel_event(config::AppState& state, const ServiceLink& service,
                        const ClientIdFile& client_id, const std::string& event);

// Once per start: after `delay` (abortable at quit), with consent, posts the counts of zones and
// watch tasks, the archive's total and the active theme. `archive` must outlive the job.
void send_usage_report(config::AppState& state, const archive::Archive& archive,
                       const ServiceLink& service, const ClientIdFile& client_id,
                       std::chrono::steady_clock::duration delay = kUsageReportDelay);

}  // namespace harbix::telemetry
