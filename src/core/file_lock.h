// An advisory lock (flock) on a lock file, for writers in different processes: two processes
// that lock the same file never hold the lock at once. The file stays open between locks, so a
// lock costs no path lookup.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "core/result.h"

namespace harbix {

// Not for use by several threads at once: its callers hold a lock of their own around it.
class LockFile {
 public:
  explicit LockFile(std::string path) : m_path(std::move(path)) {}
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& path() const { return m_path; }

  // Waits until the lock is this object's. The file is opened first when needed (created 0600;
  // a symlink in its place is refused), and again when it has lost its name (its folder was
  // removed). A failure carries its errno as the code, and then nothing is held.
  Status lock();
  // The same, but gives up with ETIMEDOUT at `deadline` and with ECANCELED as soon as `*cancel`
  // is set (read after each try, every few milliseconds, so a free lock is taken even then):
  // another process may hold the lock for ever (stopped, or stuck), and a program that is
  // quitting must not wait on it.
  Status lock(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel);
  void unlock();

 private:
  const std::string m_path;
  int m_fd = -1;
  bool m_locked = false;
};

}  // namespace harbix
