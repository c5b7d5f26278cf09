/*
 * Runs each job on a thread of its own and keeps a list of slots for them. A finished job marks
 * its slot done under the mutex. start() joins and drops finished slots, and shutdown() aborts the
 * shared signal, takes the whole list and joins every thread outside the lock.
 */
#include "net/network_jobs.h"

#include <exception>

#include "core/log.h"

namespace harbix::net {

NetworkJobs::~NetworkJobs() { shutdown(); }

void NetworkJobs::reap_finished() {
  for (auto it = m_jobs.begin(); it != m_jobs.end();) {
    if (it->done) {
      it->thread.join();
      it = m_jobs.erase(it);
    } else {
      ++it;
    }
  }
}

bool NetworkJobs::start(std::function<void(const AbortSignal&)> job) {
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  reap_finished();
  // A std::list keeps each slot at a fixed address while other slots are erased or the list is
  // swapped away, so the thread may keep &slot.
  auto& slot = m_jobs.emplace_back();
  slot.thread = std::thread([this, &slot, job = std::move(job)] {
    try {
      job(m_abort);
    } catch (const std::exception& e) {
      log::get("net")->error("network job failed: {}", e.what());
    } catch (...) {
      log::get("net")->error("network job failed");
    }
    {
      std::lock_guard done_lock(m_mutex);
      slot.done = true;
    }
    m_changed.notify_all();
  });
  return true;
}

void NetworkJobs::shutdown() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_abort.abort();
    jobs.swap(m_jobs);
  }
  // The threads are joined outside the lock because each exiting job must take m_mutex to mark
  // itself done.
  for (auto& j : jobs) j.thread.join();
  m_changed.notify_all();
}

bool NetworkJobs::wait_idle(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [this] {
    for (const auto& j : m_jobs)
      if (!j.done) return false;
    return true;
  });
}

}  // namespace harbix::net
