// The events on their way to one page, and the text that carries them across in one script call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::platform {

// The page's message for one event: {"kind":"event","event":…,"payload":…}; an empty payload is
// null.
std::string event_message(std::string_view event, std::string_view payload_json);

// Events in the order they came. An event without a payload says only that something happened:
// right behind the same event it says nothing more and is left out, so that a burst of filings
// costs the page one event per batch, not one per file. Events with a payload all go.
class EventBatch {
 public:
  // Answers false when the event was left out.
  bool add(std::string_view event, std::string_view payload_json);
  bool empty() const { return m_messages.empty(); }
  std::size_t size() const { return m_messages.size(); }
  void clear();
  // The waiting events as the page reads them (one alone as its message, several as an array,
  // oldest first), leaving the batch empty.
  std::string take();

 private:
  std::vector<std::string> m_messages;
  std::string m_last_bare;  // the last event's name when it had no payload
  bool m_last_is_bare = false;
};

}  // namespace harbix::platform
