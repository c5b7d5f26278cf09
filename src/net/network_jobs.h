// Network work of the program runs here, each job on a thread of its own, so that no worker of
// the task pool waits on the network. At quit, shutdown() aborts every job's waits and
// transfers (through the shared AbortSignal) and joins them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "net/http_client.h"

namespace harbix::net {

class NetworkJobs {
 public:
  NetworkJobs() = default;
  ~NetworkJobs();  // shutdown()
  NetworkJobs(const NetworkJobs&) = delete;
  NetworkJobs& operator=(const NetworkJobs&) = delete;

  // Starts `job` on a thread of its own with the signal its waits and requests must honour.
  // False, without running it, once shutdown has begun. A fault escaping the job is logged.
  bool start(std::function<void(const AbortSignal&)> job);

  // Aborts every job and joins their threads; later starts are refused.
  void shutdown();

  // Blocks until no job runs; false when `timeout` passed first.
  bool wait_idle(std::chrono::steady_clock::duration timeout);

  const AbortSignal& abort_signal() const { return m_abort; }

 private:
  struct Job {
    std::thread thread;
    bool done = false;
  };
  void reap_finished();  // called with m_mutex held

  AbortSignal m_abort;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::list<Job> m_jobs;
  bool m_closed = false;
};

}  // namespace harbix::net
