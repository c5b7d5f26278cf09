// Helpers for tests that watch real folders: waiting for a condition with a deadline, on top of
// the filing tests' temporary folders and file helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support.h"

namespace harbix::testing {

// Long enough for a loaded machine; the waits end as soon as their condition holds.
inline constexpr std::chrono::seconds kDeadline{15};

// A value guarded by a mutex that tests wait on: change it with update(), wait with wait_for().
template <class T>
class Watched {
 public:
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(m_mutex);
      change(m_value);
    }
    m_changed.notify_all();
  }

  // True when `pred(value)` held before the deadline.
  template <class P>
  bool wait_for(P&& pred, std::chrono::milliseconds within = kDeadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, within, [&] { return pred(m_value); });
  }

  T snapshot() {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  T m_value{};
};

// Waits for a condition that nothing signals (the file system), checking it now and then.
template <class P>
bool eventually(P&& pred, std::chrono::milliseconds within = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace harbix::testing
