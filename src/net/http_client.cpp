/*
 * Implements the abort signal's wake-up and the header lookup that ignores case, both declared in
 * the HTTP client seam.
 */
#include "net/http_client.h"

#include <strings.h>

namespace harbix::net {

void AbortSignal::abort() {
  {
    std::lock_guard lock(m_mutex);
    // The flag is set under the mutex so a waiter cannot test it, find it clear and then miss the
    // notify.
    m_aborted.store(true);
  }
  m_cv.notify_all();
}

bool AbortSignal::wait_for(std::chrono::steady_clock::duration d) const {
  std::unique_lock lock(m_mutex);
  return !m_cv.wait_for(lock, d, [this] { return m_aborted.load(); });
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return h.value;
  return std::nullopt;
}

}  // namespace harbix::net
