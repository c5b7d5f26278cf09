#include "archive/archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <vector>

#include "core/data_dir.h"
#include "core/system_error.h"
#include "core/temporaries.h"

namespace harbix::archive {
namespace {

constexpr std::string_view kAsidePrefix = "archive.log.jsonl.aside-";
// One record, whatever its paths: far more than a line's longest.
constexpr std::uint64_t kMaxAsideBytes = 4 << 20;
// Between looks at the cancel flag while another thread of this process holds the log.
constexpr std::chrono::milliseconds kMutexSlice{20};

bool take_mutex(std::timed_mutex& mutex, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>& cancel, Status& why) {
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = std::min(deadline, now + kMutexSlice);
    if (mutex.try_lock_until(until)) return true;
    if (cancel.load()) {
      why = errno_status(ECANCELED);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      why = errno_status(ETIMEDOUT);
      return false;
    }
  }
}

std::vector<std::string> aside_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() > kAsidePrefix.size() && name.substr(0, kAsidePrefix.size()) == kAsidePrefix)
      names.emplace_back(name);
  }
  ::closedir(d);
  // Their names carry the process and its count: one process's records keep their order.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the log ends in `text`: the record was added by a run that did not get to remove its
// file.
bool log_ends_in(const std::string& log, std::string_view text) {
  int fd = -1;
  struct stat st {};
  if (open_data_file(log, O_RDONLY, fd, &st) != 0) return false;
  bool same = false;
  if (static_cast<std::uint64_t>(st.st_size) >= text.size()) {
    std::string end(text.size(), '\0');
    const ssize_t n = ::pread(fd, end.data(), end.size(),
                              static_cast<off_t>(static_cast<std::uint64_t>(st.st_size) -
                                                 text.size()));
    same = n == static_cast<ssize_t>(text.size()) && end == text;
  }
  ::close(fd);
  return same;
}

}  // namespace

LogLock::LogLock(Archive& archive, bool make_folder, std::chrono::steady_clock::time_point deadline)
    : m_archive(archive) {
  if (!take_mutex(archive.log_mutex(), deadline, archive.cancel_flag(), m_waited_out)) return;
  LockFile& file = archive.lock_file();
  const auto take = [&] { return file.lock(deadline, &archive.cancel_flag()); };
  Status locked = take();
  if (locked.code() == ENOENT && make_folder && ensure_data_dir(archive.data_dir()).ok())
    locked = take();
  if (locked.code() == ETIMEDOUT || locked.code() == ECANCELED) {
    archive.log_mutex().unlock();
    m_waited_out = std::move(locked);
    return;
  }
  m_held = true;
}

LogLock::~LogLock() {
  if (!m_held) return;
  m_archive.lock_file().unlock();
  m_archive.log_mutex().unlock();
}

Status set_record_aside(Archive& archive, std::string_view line) {
  static std::atomic<std::uint64_t> count{0};
  Fs& fs = archive.fs();
  const std::filesystem::path& folder = archive.data_dir();
  // Written whole under a temporary name, then given a name that no earlier record has.
  const std::string pending = (folder / temporary_name()).string();
  Status written = fs.replace_file(pending, line);
  if (written.code() == ENOENT && ensure_data_dir(folder).ok())
    written = fs.replace_file(pending, line);
  if (!written) return written;
  // The count padded, so that the names sort in this process's order.
  std::string number = std::to_string(count.fetch_add(1));
  number.insert(0, 20 - std::min<size_t>(20, number.size()), '0');
  const std::string base = std::string(kAsidePrefix) + std::to_string(::getpid()) + "-" + number;
  Status named = errno_status(EEXIST);
  // A run that had this process id may have left the same name.
  for (int attempt = 0; attempt < 100 && named.code() == EEXIST; ++attempt) {
    const std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    named = fs.rename_noreplace(pending, (folder / name).string());
  }
  if (!named) {
    (void)fs.remove(pending);
    return named;
  }
  archive.note_records_aside(true);
  return {};
}

bool add_records_set_aside(Archive& archive) {
  Fs& fs = archive.fs();
  const std::string& log = archive.log_path();
  bool all = true;
  // Cleared before the look, so that a record another thread sets aside meanwhile sets it again.
  archive.note_records_aside(false);
  for (const std::string& name : aside_files(archive.data_dir())) {
    const std::string path = (archive.data_dir() / name).string();
    std::string text;
    Status read = fs.read_file(path, text, kMaxAsideBytes);
    if (read.code() == ENOENT) continue;  // another process added it
    // What this program did not write (a link, say) is left alone, and never read.
    if (!read) continue;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (!text.empty() && !log_ends_in(log, text)) {
      Status added = fs.append_file(log, text);
      if (added.code() == ENOENT && ensure_data_dir(archive.data_dir()).ok())
        added = fs.append_file(log, text);
      if (!added) {
        all = false;
        break;
      }
      archive.log_tally().counted = false;
    }
    (void)fs.remove(path);
  }
  if (!all) archive.note_records_aside(true);
  return all;
}

void tidy_data_folder(Archive& archive) {
  remove_stale_temporaries(archive.data_dir());
  if (aside_files(archive.data_dir()).empty()) return;
  archive.note_records_aside(true);
  // At once or not at all: the start does not wait for another process.
  const LogLock lock(archive, false, std::chrono::steady_clock::now());
  if (lock.held()) (void)add_records_set_aside(archive);
}

}  // namespace harbix::archive
