#include "telemetry/reports.h"

#include <optional>

#include "archive/archive_queries.h"
#include "core/json/json.h"

namespace harbix::telemetry {

namespace {

void append_member(std::string& out, std::string_view key, std::string_view text) {
  if (out.size() > 1) out += ',';
  json::append_string(out, key);
  out += ':';
  json::append_string(out, text);
}

void append_member(std::string& out, std::string_view key, std::uint64_t number) {
  if (out.size() > 1) out += ',';
  json::append_string(out, key);
  out += ':';
  out += std::to_string(number);
}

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
  return consent && *consent;
}

std::string FunnelEvent::to_json_text() const {
  std::string out = "{";
  append_member(out, "client_id", client_id);
  append_member(out, "event", event);
  append_member(out, "version", kReportVersion);
  append_member(out, "platform", kReportPlatform);
  return out + "}";
}

std::string UsageReport::to_json_text() const {
  std::string out = "{";
  append_member(out, "client_id", client_id);
  append_member(out, "version", kReportVersion);
  append_member(out, "platform", kReportPlatform);
  append_member(out, "watch_task_count", watch_task_count);
  append_member(out, "zone_count", zone_count);
  append_member(out, "total_archived", total_archived);
  append_member(out, "theme_id", theme_id);
  return out + "}";
}

void post_report(const ServiceLink& service, std::string_view path, std::string body) {
  service.jobs.start([request = report_request(service, path, std::move(body)),
                      &http = service.http](const net::AbortSignal& abort) mutable {
    request.abort = &abort;
    (void)http.perform(request);
  });
}

Status log_funnel_event(config::AppState& state, const ServiceLink& service,
                        const ClientIdFile& client_id, const std::string& event) {
  if (!telemetry_consent(state)) return {};
  FunnelEvent record{client_id.load_or_create(), event};
  post_report(service, kEventsPath, record.to_json_text());
  return {};
}

void send_usage_report(config::AppState& state, const archive::Archive& archive,
                       const ServiceLink& service, const ClientIdFile& client_id,
                       std::chrono::steady_clock::duration delay) {
  service.jobs.start([&state, &archive, service, client_id, delay](const net::AbortSignal& abort) {
    if (!abort.wait_for(delay)) return;
    auto counted = state.read([](const config::AppConfig& c) -> std::optional<UsageReport> {
      if (!c.telemetry_enabled) return std::nullopt;
      UsageReport r;
      r.watch_task_count = static_cast<std::uint32_t>(c.watch_tasks.size());
      r.zone_count = static_cast<std::uint32_t>(c.zones.size());
      r.theme_id = c.theme_id;
      return r;
    });
    if (!counted || !*counted) return;
    UsageReport report = std::move(**counted);
    report.total_archived = archive::get_archive_stats(archive).total_count;
    report.client_id = client_id.load_or_create();
    auto request = report_request(service, kTelemetryPath, report.to_json_text());
    request.abort = &abort;
    (void)service.http.perform(request);
  });
}

}  // namespace harbix::telemetry
