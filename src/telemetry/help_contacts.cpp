/*
 * Applies the support contacts in a service reply to the settings, and schedules the one fetch
 * that produces that reply. fetch_help_contacts starts a network job that waits, issues the GET,
 * parses the body as JSON and passes it to apply_help_contacts. That function changes the three
 * help fields inside state.try_update.
 */
#include "telemetry/help_contacts.h"

#include <string>


namespace harbix::telemetry {

namespace {

// The member `key` of an object, the last one when the reply repeats it.
const json::Value* member(const json::Value& reply, std::string_view key) {
  if (!reply.is_object()) return nullptr;
  const json::Value* found = nullptr;
  // The loop never stops early, so a repeated key leaves the pointer on its last occurrence.
  for (const auto& m : reply.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

}  // namespace

bool apply_help_contacts(config::AppState& state, const json::Value& reply) {
  const auto applied = state.try_update(
      [&reply](config::AppConfig& c) {
        bool changed = false;
        // Pointers into c let one loop write each field while the settings lock is held.
        for (auto [key, field] : {std::pair{"qq", &c.help_qq}, std::pair{"email", &c.help_email},
                                  std::pair{"website", &c.help_website}}) {
          const json::Value* v = member(reply, key);
          // Absent or non-string members leave the field as it is, and equal values do not set
          // changed, so a reply that matches the settings causes no save.
          if (v && v->is_string() && v->as_string() != *field) {
            *field = v->as_string();
            changed = true;
          }
        }
        return changed;
      },
      [](bool changed) { return changed; });
  // This reports whether try_update produced a value, not the changed flag itself.
  return applied.has_value();
}

void fetch_help_contacts(config::AppState& state, const ServiceLink& service,
                         std::chrono::steady_clock::duration delay) {
  // service is copied into the job but state is held by reference, so state must outlive the job.
  service.jobs.start([&state, service, delay](const net::AbortSignal& abort) {
    // A false result means the wait was aborted, and no request is made.
    if (!abort.wait_for(delay)) return;
    net::HttpRequest request;
    request.url = service.base_url + std::string(kHelpPath);
    request.total_timeout = kHelpLimit;
    request.max_body = kMaxReply;
    request.abort = &abort;
    auto response = service.http.perform(request);
    if (!response) return;
    auto reply = json::parse(response->body);
    if (!reply) return;
    apply_help_contacts(state, reply.value());
  });
}

}  // namespace harbix::telemetry
