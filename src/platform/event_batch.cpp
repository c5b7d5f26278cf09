/*
 * Builds the page's event messages and gathers them into a batch that is handed over as one text.
 * add turns each event into its message at once and drops a bare event that repeats the bare event
 * just before it. take joins the waiting messages and clears the batch, which also forgets the
 * last bare event, so the same bare event sent after a take goes out again.
 */
#include "platform/event_batch.h"

#include "core/json/json.h"
#include "platform/app.h"

namespace harbix::platform {
namespace {

// An empty payload counts the same as the null payload.
bool is_bare(std::string_view payload_json) {
  return payload_json.empty() || payload_json == kNullPayload;
}

}  // namespace

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string message = "{\"kind\":\"event\",\"event\":";
  json::append_string(message, event);
  message += ",\"payload\":";
  message += is_bare(payload_json) ? std::string_view(kNullPayload) : payload_json;
  message += "}";
  return message;
}

bool EventBatch::add(std::string_view event, std::string_view payload_json) {
  const bool bare = is_bare(payload_json);
  if (bare && m_last_is_bare && m_last_bare == event) return false;
  m_messages.push_back(event_message(event, payload_json));
  m_last_is_bare = bare;
  if (bare) m_last_bare = event;
  return true;
}

void EventBatch::clear() {
  m_messages.clear();
  m_last_is_bare = false;
}

std::string EventBatch::take() {
  std::string text;
  if (m_messages.size() == 1) {
    text = std::move(m_messages.front());
  } else if (!m_messages.empty()) {
    // Room for the brackets and commas: n messages need two brackets and n-1 commas, n+1
    // characters in all.
    std::size_t size = m_messages.size() + 1;
    for (const auto& m : m_messages) size += m.size();
    text.reserve(size);
    text += '[';
    for (const auto& m : m_messages) {
      // The text is longer than "[" only after the first message, so a comma goes before every
      // message except the first.
      if (text.size() > 1) text += ',';
      text += m;
    }
    text += ']';
  }
  clear();
  return text;
}

}  // namespace harbix::platform
