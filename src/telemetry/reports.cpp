/*
 * Describes the two report records to the JSON writer and posts them to the service on network
 * jobs. log_funnel_event checks consent and loads the client id on the caller's thread, then hands
 * the finished body to post_report. send_usage_report does all of its work inside a job after the
 * delay. It reads the counts under the settings lock, adds the archive total and the client id,
 * and performs the POST. Responses are never examined.
 */
#include "telemetry/reports.h"

#include <optional>

#include "archive/archive_queries.h"
#include "core/json/json.h"
#include "core/json/record.h"
#include "telemetry/client_id.h"

// The bodies' tables; they are only written.
namespace harbix::json {

template <>
struct RecordSchema<telemetry::FunnelEvent> {
  static const Schema<telemetry::FunnelEvent>& get() {
    using telemetry::FunnelEvent;
    static const Field<FunnelEvent> fields[] = {
        field<&FunnelEvent::client_id>("client_id", kRequired),
        field<&FunnelEvent::event>("event", kRequired),
        field<&FunnelEvent::version>("version", kRequired),
        field<&FunnelEvent::platform>("platform", kRequired),
    };
    // Built once on the first call and shared by every later one, since it is a function-local
    // static; the lambda yields a default record.
    static const Schema<FunnelEvent> schema{"FunnelEvent", fields, [] { return FunnelEvent{}; }};
    return schema;
  }
};

template <>
struct RecordSchema<telemetry::UsageReport> {
  static const Schema<telemetry::UsageReport>& get() {
    using telemetry::UsageReport;
    static const Field<UsageReport> fields[] = {
        field<&UsageReport::client_id>("client_id", kRequired),
        field<&UsageReport::version>("version", kRequired),
        field<&UsageReport::platform>("platform", kRequired),
        field<&UsageReport::watch_task_count, Count>("watch_task_count", kRequired),
        field<&UsageReport::zone_count, Count>("zone_count", kRequired),
        field<&UsageReport::total_archived, Count>("total_archived", kRequired),
        field<&UsageReport::theme_id>("theme_id", kRequired),
    };
    static const Schema<UsageReport> schema{"UsageReport", fields, [] { return UsageReport{}; }};
    return schema;
  }
};

}  // namespace harbix::json

namespace harbix::telemetry {

namespace {

// abort is left unset here because the signal only exists inside the job; each caller assigns it
// there.
net::HttpRequest report_request(const ServiceLink& service, std::string_view path,
                                std::string body) {
  net::HttpRequest r;
  r.method = "POST";
  r.url = service.base_url + std::string(path);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  r.total_timeout = kReportLimit;
  r.max_body = kMaxReply;
  return r;
}

}  // namespace

bool telemetry_consent(config::AppState& state) {
  auto consent = state.read([](const config::AppConfig& c) { return c.telemetry_enabled; });
  // An empty result means the lock was not taken, which counts as no consent.
  return consent && *consent;
}

std::string FunnelEvent::to_json_text() const {
  return json::write_compact(json::write_value(*this));
}
std::string UsageReport::to_json_text() const {
  return json::write_compact(json::write_value(*this));
}

void post_report(const ServiceLink& service, std::string_view path, std::string body) {
  // The request is built on the caller's thread and moved into the job. mutable lets the captured
  // copy receive the abort pointer, and http is held by reference, so the client must outlive the
  // job.
  service.jobs.start([request = report_request(service, path, std::move(body)),
                      &http = service.http](const net::AbortSignal& abort) mutable {
    request.abort = &abort;
    (void)http.perform(request);
  });
}

Status log_funnel_event(config::AppState& state, const ServiceLink& service,
                        const ClientIdFile& client_id, const std::string& event) {
  // Without consent the empty Status looks the same as success, and no client id file is read or
  // created.
  if (!telemetry_consent(state)) return {};
  FunnelEvent record{client_id.load_or_create(), event};
  post_report(service, kEventsPath, record.to_json_text());
  return {};
}

void send_usage_report(config::AppState& state, const archive::Archive& archive,
                       const ServiceLink& service, const ClientIdFile& client_id,
                       std::chrono::steady_clock::duration delay) {
  // client_id is copied, but its Fs reference still points at the caller's object, as do state and
  // archive.
  service.jobs.start([&state, &archive, service, client_id, delay](const net::AbortSignal& abort) {
    if (!abort.wait_for(delay)) return;
    // Consent is checked after the delay and in the same locked read as the counts, so turning
    // telemetry off during the delay sends nothing.
    auto counted = state.read([](const config::AppConfig& c) -> std::optional<UsageReport> {
      if (!c.telemetry_enabled) return std::nullopt;
      UsageReport r;
      // The cast keeps only the low 32 bits before widening, so 2^32 + 3 tasks are reported as 3.
      r.watch_task_count = static_cast<std::uint32_t>(c.watch_tasks.size());
      r.zone_count = static_cast<std::uint32_t>(c.zones.size());
      r.theme_id = c.theme_id;
      return r;
    });
    // Returns when either the lock was not taken (outer empty) or consent was off (inner empty).
    if (!counted || !*counted) return;
    UsageReport report = std::move(**counted);
    const auto stats = archive::get_archive_stats(archive);
    // A failed stats query reports 0 rather than dropping the report.
    report.total_archived = stats ? stats->total_count : 0;
    // The id is loaded only after consent is confirmed, so no id file is made for a user who
    // declined.
    report.client_id = client_id.load_or_create();
    auto request = report_request(service, kTelemetryPath, report.to_json_text());
    request.abort = &abort;
    (void)service.http.perform(request);
  });
}

}  // namespace harbix::telemetry
