/*
 * Provides a process-wide real clock and a manual clock. The real clock forwards to the standard
 * system clock, steady clock and sleep. The manual clock's readings change only through set_now,
 * advance or sleep_for, all guarded by one mutex.
 */
#include "core/clock.h"

#include <thread>
#include <utility>

namespace harbix {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic() override {
    return std::chrono::steady_clock::now();
  }
  void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : m_now(start) {}

std::chrono::system_clock::time_point ManualClock::now() {
  std::lock_guard lock(m_mutex);
  return m_now;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() {
  std::lock_guard lock(m_mutex);
  return m_monotonic;
}

void ManualClock::sleep_for(std::chrono::nanoseconds d) {
  // The hook is copied under the lock and called after it is released. This lets the hook call
  // now, advance or set_sleep_hook on this clock without deadlocking on the non-recursive mutex.
  std::function<void(std::chrono::nanoseconds)> hook;
  std::chrono::nanoseconds slept;
  {
    std::lock_guard lock(m_mutex);
    // A zero or negative sleep moves nothing, but the hook is still called with the unchanged
    // total.
    if (d.count() > 0) {
      m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
      m_monotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
      m_slept += d;
    }
    slept = m_slept;
    hook = m_hook;
  }
  if (hook) hook(slept);
}

// Only the wall reading moves, so the monotonic reading can never go backwards.
void ManualClock::set_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lock(m_mutex);
  m_now = t;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(m_mutex);
  m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  m_monotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

void ManualClock::set_sleep_hook(std::function<void(std::chrono::nanoseconds)> hook) {
  std::lock_guard lock(m_mutex);
  m_hook = std::move(hook);
}

}  // namespace harbix
