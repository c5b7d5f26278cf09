/*
 * Counts each piece of spawned work from the moment it is accepted until its function has run, so
 * wait_idle can block on that counter reaching zero. stop() refuses new work, drops what the pool
 * has not started and then resets the counter.
 */
#include "core/task_runtime.h"

#include <exception>
#include <memory>
#include <system_error>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/log.h"

namespace harbix {

TaskRuntime::TaskRuntime(std::size_t threads) : m_pool(threads) {}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
  }
  // Stopping the pool discards queued handlers; join then waits only for those already running.
  m_pool.stop();
  m_pool.join();
  std::lock_guard lock(m_mutex);
  m_outstanding = 0;  // what was dropped never comes
  m_idle.notify_all();
}

void TaskRuntime::run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log::get()->error("task ended by an exception: {}", e.what());
  } catch (...) {
    log::get()->error("task ended by an unknown exception");
  }
  // Counted down after fn whether it returned or threw, so one faulty task cannot keep wait_idle
  // blocked.
  finished();
}

void TaskRuntime::finished() {
  std::lock_guard lock(m_mutex);
  if (--m_outstanding == 0) m_idle.notify_all();
}

void TaskRuntime::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    ++m_outstanding;
  }
  asio::post(m_pool, [this, fn = std::move(fn)] { run_guarded(fn); });
}

void TaskRuntime::spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    ++m_outstanding;
  }
  auto timer = std::make_shared<asio::steady_timer>(m_pool, delay);
  // The lambda holds the shared timer, so the timer lives until its wait completes; an aborted
  // wait still counts down.
  timer->async_wait([this, timer, fn = std::move(fn)](const std::error_code& ec) {
    if (ec) {
      finished();
      return;
    }
    run_guarded(fn);
  });
}

bool TaskRuntime::wait_idle(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(m_mutex);
  return m_idle.wait_for(lock, timeout, [this] { return m_outstanding == 0; });
}

}  // namespace harbix
