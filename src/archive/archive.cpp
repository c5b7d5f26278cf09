#include "archive/archive.h"

#include <cerrno>

#include "core/data_dir.h"

namespace harbix::archive {

LogLock::LogLock(Archive& archive, bool make_folder)
    : m_in_process(archive.log_mutex()), m_file(archive.lock_file()) {
  if (m_file.lock().code() == ENOENT && make_folder && ensure_data_dir(archive.data_dir()).ok())
    (void)m_file.lock();
}

}  // namespace harbix::archive
