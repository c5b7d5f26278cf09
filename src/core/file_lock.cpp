#include "core/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/system_error.h"

namespace harbix {

LockFile::~LockFile() {
  if (m_fd >= 0) ::close(m_fd);
}

Status LockFile::lock() { return lock(std::chrono::steady_clock::time_point::max(), nullptr); }

Status LockFile::lock(std::chrono::steady_clock::time_point deadline,
                      const std::atomic<bool>* cancel) {
  unlock();
  struct stat st {};
  if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || st.st_nlink == 0)) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_fd < 0) {
    // Read-only is enough for flock, so a lock file that another user made can be locked too.
    // O_NONBLOCK: a FIFO in its place must not hold the open.
    m_fd = ::open(m_path.c_str(),
                  O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (m_fd < 0) return errno_status(errno);
  }
  if (deadline == std::chrono::steady_clock::time_point::max() && !cancel) {
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno != EINTR) return errno_status(errno);
    }
    m_locked = true;
    return {};
  }
  // flock has no time limit of its own: tried without blocking, with short sleeps between.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    // Tried once more when cancelled: a lock that is free is taken even then.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno_status(errno);
    if (cancel && cancel->load()) return errno_status(ECANCELED);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return errno_status(ETIMEDOUT);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  m_locked = true;
  return {};
}

void LockFile::unlock() {
  if (!m_locked) return;
  ::flock(m_fd, LOCK_UN);
  m_locked = false;
}

}  // namespace harbix
