// The archive of one data folder: where its log lies, the lock that serialises every write to
// the log within the process (appends and undo), the paths undo has just put back, and the file
// system and clock that filing and the archive use. main builds it once; the command bodies and
// the watch tasks are handed it.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "archive/restored_paths.h"
#include "core/clock.h"
#include "core/fs.h"

namespace harbix::archive {

class Archive {
 public:
  // `data_dir` is the program's data folder; it is created (mode 0700) by the first append.
  Archive(std::filesystem::path data_dir, Fs& fs, Clock& clock)
      : m_data_dir(std::move(data_dir)),
        m_log_path((m_data_dir / "archive.log.jsonl").string()),
        m_fs(fs),
        m_clock(clock),
        m_restored(fs, clock) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::filesystem::path& data_dir() const { return m_data_dir; }
  const std::string& log_path() const { return m_log_path; }
  Fs& fs() const { return m_fs; }
  Clock& clock() const { return m_clock; }

  // A leaf: nothing that takes another lock runs under it, except the restored marks' own
  // short lock.
  std::mutex& log_mutex() { return m_log_mutex; }
  RestoredMarks& restored() { return m_restored; }

 private:
  const std::filesystem::path m_data_dir;
  const std::string m_log_path;
  Fs& m_fs;
  Clock& m_clock;
  std::mutex m_log_mutex;
  RestoredMarks m_restored;
};

}  // namespace harbix::archive
