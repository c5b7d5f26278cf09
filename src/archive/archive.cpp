#include "archive/archive.h"

#include <cerrno>

#include "core/data_dir.h"

namespace harbix::archive {

LogLock::LogLock(Archive& archive, bool make_folder)
    : m_in_process(archive.log_mutex()), m_file(archive.lock_file()) {
  const auto deadline = std::chrono::steady_clock::now() + kLogLockWait;
  const auto take = [&] { return m_file.lock(deadline, &archive.cancel_flag()); };
  Status locked = take();
  if (locked.code() == ENOENT && make_folder && ensure_data_dir(archive.data_dir()).ok())
    locked = take();
  if (locked.code() == ETIMEDOUT || locked.code() == ECANCELED) m_waited_out = std::move(locked);
}

}  // namespace harbix::archive
