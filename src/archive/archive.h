// The archive of one data folder: where its log lies, the locks that serialise every write to
// the log (appends and undo), the paths undo has just put back, and the file system and clock
// that filing and the archive use. main builds it once; the command bodies and the watch tasks
// are handed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "archive/restored_paths.h"
#include "core/clock.h"
#include "core/file_lock.h"
#include "core/fs.h"

namespace harbix::archive {

// What this process knows of the log's lines, so that an append need not read the log to learn
// whether a cut is due. Kept by the appends under the archive's lock.
struct LogTally {
  // Whether the fields below describe the log: its first `size` bytes (which end in "\n") hold
  // `lines` lines and end in `tail`, in the file `device`/`inode`.
  bool counted = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t lines = 0;
  std::string tail;
};

class Archive {
 public:
  // `data_dir` is the program's data folder; it is created (mode 0700) by the first append.
  Archive(std::filesystem::path data_dir, Fs& fs, Clock& clock)
      : m_data_dir(std::move(data_dir)),
        m_log_path((m_data_dir / "archive.log.jsonl").string()),
        m_lock_file((m_data_dir / "archive.log.jsonl.lock").string()),
        m_fs(fs),
        m_clock(clock),
        m_restored(fs, clock) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  const std::string& log_path() const { return m_log_path; }
  // The lock file beside the log that other processes on this data folder lock as well.
  const std::string& lock_path() const { return m_lock_file.path(); }
  Fs& fs() const { return m_fs; }
  Clock& clock() const { return m_clock; }

  // A leaf: nothing that takes another lock runs under it, except the restored marks' own
  // short lock.
  std::mutex& log_mutex() { return m_log_mutex; }
  // Locked only under log_mutex().
  LockFile& lock_file() { return m_lock_file; }
  RestoredMarks& restored() { return m_restored; }
  // Used only under log_mutex().
  LogTally& log_tally() { return m_log_tally; }

  // Set once, at quit: every filing ends at its next safe point (before a file, in the wait for
  // a missing one) and a wait for another process's log lock ends at once.
  void cancel() { m_cancelled.store(true); }
  bool cancelled() const { return m_cancelled.load(); }
  const std::atomic<bool>& cancel_flag() const { return m_cancelled; }

 private:
  const std::filesystem::path m_data_dir;
  const std::string m_log_path;
  LockFile m_lock_file;
  Fs& m_fs;
  Clock& m_clock;
  std::mutex m_log_mutex;
  LogTally m_log_tally;
  RestoredMarks m_restored;
  std::atomic<bool> m_cancelled{false};
};

// Held around every write to the log: the archive's own lock, then the advisory lock of its lock
// file, so that another process on the same data folder (the command runner and the program,
// say) never rewrites the log under an append, nor appends under a rewrite. When the lock file
// cannot be opened only the process's own lock is held: the write goes ahead as before.
// Another process is waited for at most kLogLockWait, and not at all once the archive is
// cancelled; `waited_out` then tells the caller, which decides whether to go ahead.
class LogLock {
 public:
  static constexpr std::chrono::seconds kLogLockWait{10};

  // `make_folder`: create the data folder when it is missing (the append, which makes the log).
  LogLock(Archive& archive, bool make_folder);
  ~LogLock() { m_file.unlock(); }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  // Another process held the lock for the whole wait, or the archive was cancelled meanwhile:
  // the failure (ETIMEDOUT or ECANCELED). Success otherwise, also when the lock file could not
  // be opened.
  const Status& waited_out() const { return m_waited_out; }

 private:
  std::lock_guard<std::mutex> m_in_process;
  LockFile& m_file;
  Status m_waited_out;
};

}  // namespace harbix::archive
