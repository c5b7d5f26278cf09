// The clock seam: the wall clock (UTC, nanoseconds), the monotonic clock and sleeping. Filing and
// the archive log read time only through it, so tests can fix the date or run a wait instantly.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace harbix {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() = 0;
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The system's clocks; shared by every caller and safe from any thread.
Clock& real_clock();

// A clock that moves only when told: `sleep_for` advances both readings at once and then calls
// the sleep hook (outside the clock's lock), so a test can make something happen "meanwhile".
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point start = {});

  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point monotonic() override;
  void sleep_for(std::chrono::nanoseconds d) override;

  void set_now(std::chrono::system_clock::time_point t);
  void advance(std::chrono::nanoseconds d);
  // Called after every sleep with the total time slept so far.
  void set_sleep_hook(std::function<void(std::chrono::nanoseconds slept)> hook);

 private:
  std::mutex m_mutex;
  std::chrono::system_clock::time_point m_now;
  std::chrono::steady_clock::time_point m_monotonic;
  std::chrono::nanoseconds m_slept{0};
  std::function<void(std::chrono::nanoseconds)> m_hook;
};

}  // namespace harbix
