// The asynchronous runtime: a pool of worker threads for the commands that run as tasks and for
// background work, with steady-clock timers for delayed work. Workers never touch the windows;
// they post to the main thread through platform::App::run_on_main.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include <asio/thread_pool.hpp>

namespace harbix {

class TaskRuntime {
 public:
  static constexpr std::size_t kThreads = 4;

  explicit TaskRuntime(std::size_t threads = kThreads);
  ~TaskRuntime();  // stop()

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `fn` on a worker. An exception escaping `fn` is logged and goes no further: a task that
  // owes someone an answer must catch its own faults and answer them.
  // Once stopped, the work is dropped.
  void spawn(std::function<void()> fn);
  // Runs `fn` on a worker once `delay` has passed on the steady clock.
  void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

  // Blocks until no spawned work is queued, waiting on its timer or running; false when
  // `timeout` passed first.
  bool wait_idle(std::chrono::steady_clock::duration timeout);

  // Work not yet begun is dropped (delayed work too), what runs is waited for; later work is
  // dropped too. Not from a worker.
  void stop();

  asio::thread_pool& pool() { return m_pool; }

 private:
  void run_guarded(const std::function<void()>& fn);
  void finished();

  std::mutex m_mutex;
  std::condition_variable m_idle;
  std::size_t m_outstanding = 0;
  bool m_stopped = false;
  asio::thread_pool m_pool;  // last: its threads stop before the counter above goes away
};

}  // namespace harbix
