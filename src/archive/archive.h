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
  // short lock. Taken through LogLock, whose wait it bounds as well.
  std::timed_mutex& log_mutex() { return m_log_mutex; }
  // Locked only under log_mutex().
  LockFile& lock_file() { return m_lock_file; }
  // Keeps this process's undos apart from each other for the whole undo (appends are not held
  // by it); taken before log_mutex(), never under it.
  std::mutex& undo_mutex() { return m_undo_mutex; }
  RestoredMarks& restored() { return m_restored; }
  // Used only under log_mutex().
  LogTally& log_tally() { return m_log_tally; }

  // Whether records set aside in the data folder may wait there for the log: this process set
  // one aside, or found some at start. The next append that holds the locks adds them.
  void note_records_aside(bool waiting) { m_records_aside.store(waiting); }
  bool records_aside() const { return m_records_aside.load(); }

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
  std::timed_mutex m_log_mutex;
  std::mutex m_undo_mutex;
  LogTally m_log_tally;
  RestoredMarks m_restored;
  std::atomic<bool> m_records_aside{false};
  std::atomic<bool> m_cancelled{false};
};

// Held around every write to the log: the archive's own lock, then the advisory lock of its lock
// file, so that another process on the same data folder (the command runner and the program,
// say) never rewrites the log under an append, nor appends under a rewrite. Nobody holds it for
// long: an undo takes it only to read the log and, after its file is back, to rewrite it. When
// the lock file cannot be opened only the process's own lock is held: the write goes ahead as
// before. The wait ends at `deadline`, and once the archive is cancelled (a quit) after one more
// try; then nothing is held, and nothing may be written to the log.
class LogLock {
 public:
  // How long an append waits for another process (stopped or stuck, since nobody holds the lock
  // for long) before it sets its record aside.
  static constexpr std::chrono::seconds kLogLockWait{10};

  // `make_folder`: create the data folder when it is missing (the append, which makes the log).
  LogLock(Archive& archive, bool make_folder,
          std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                           kLogLockWait);
  ~LogLock();
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

  bool held() const { return m_held; }
  // Why nothing is held: ETIMEDOUT or ECANCELED. Success while held.
  const Status& waited_out() const { return m_waited_out; }

 private:
  Archive& m_archive;
  bool m_held = false;
  Status m_waited_out;
};

// Writes the record `line` (one line with its "\n") as a file of its own in the data folder,
// complete before it gets its name, for the next append that holds the locks to add to the log.
// For a record whose filing is done while the log's lock cannot be had (another process keeps
// it, or the program is quitting). Holds no lock.
Status set_record_aside(Archive& archive, std::string_view line);

// Adds the records set aside in the data folder to the log (each once, also after a crash in the
// middle) and removes their files. Callers hold a LogLock. False when some are left.
bool add_records_set_aside(Archive& archive);

// At start, before any filing: the data folder's temporaries that no live process is writing
// are removed (remove_stale_temporaries), and the records set aside by an earlier run are added
// to the log when its lock is free at once, else by the next append.
void tidy_data_folder(Archive& archive);

}  // namespace harbix::archive
