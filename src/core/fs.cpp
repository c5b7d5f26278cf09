#include "core/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/system_error.h"

namespace harbix {
namespace {

constexpr std::string_view kTemporaryPrefix = ".harbix-tmp-";

void fill_info(const struct stat& st, FileInfo& out) {
  if (S_ISREG(st.st_mode)) out.type = FileInfo::Type::regular;
  else if (S_ISDIR(st.st_mode)) out.type = FileInfo::Type::directory;
  else if (S_ISLNK(st.st_mode)) out.type = FileInfo::Type::symlink;
  else out.type = FileInfo::Type::other;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  out.mtime = st.st_mtim;
}

// Closes `fd` and keeps the first error seen.
int close_keeping(int fd, int error) {
  if (::close(fd) != 0 && error == 0) return errno;
  return error;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A read error counts as a line break: the append then adds no empty line.
bool ends_in_line_break(int fd, std::uint64_t size) {
  char last = '\n';
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
  } while (n < 0 && errno == EINTR);
  return n != 1 || last == '\n';
}

// Pairs of file systems (source, target) between which copy_file_range(2) has failed: the
// copies between them go straight to sendfile(2). Across file systems it fails for most pairs.
class KernelCopyRefusals {
 public:
  bool refused(dev_t from, dev_t to) {
    std::lock_guard lock(m_mutex);
    return std::find(m_pairs.begin(), m_pairs.end(), std::pair{from, to}) != m_pairs.end();
  }
  void refuse(dev_t from, dev_t to) {
    std::lock_guard lock(m_mutex);
    if (std::find(m_pairs.begin(), m_pairs.end(), std::pair{from, to}) != m_pairs.end()) return;
    // A handful of file systems in practice; the bound only keeps a strange system small.
    if (m_pairs.size() >= 64) m_pairs.erase(m_pairs.begin());
    m_pairs.emplace_back(from, to);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::pair<dev_t, dev_t>> m_pairs;
};

KernelCopyRefusals& kernel_copy_refusals() {
  static KernelCopyRefusals refusals;
  return refusals;
}

// How one copy moves its bytes: what has failed so far is not tried again.
struct CopyWay {
  dev_t from = 0;
  dev_t to = 0;
  bool kernel_copy = true;
  bool send_file = true;
  off_t out_position = 0;  // where `out`'s file offset stands (sendfile and write use it)
};

// Bytes [at, at + length) of `in` to the same offsets of `out`. A source that ends early has
// changed meanwhile.
int copy_extent(int in, int out, off_t at, off_t length, CopyWay& way) {
  loff_t in_at = at;
  loff_t out_at = at;
  auto left = static_cast<std::uint64_t>(length);
  while (way.kernel_copy && left > 0) {
    const ssize_t n = ::copy_file_range(
        in, &in_at, out, &out_at, static_cast<size_t>(std::min<std::uint64_t>(left, 1u << 30)), 0);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return kSourceChanged;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM)
      return errno;
    way.kernel_copy = false;
    kernel_copy_refusals().refuse(way.from, way.to);
  }
  if (left == 0) return 0;
  if (way.out_position != out_at) {
    if (::lseek(out, out_at, SEEK_SET) < 0) return errno;
    way.out_position = out_at;
  }
  while (way.send_file && left > 0) {
    const ssize_t n = ::sendfile(out, in, &in_at,
                                 static_cast<size_t>(std::min<std::uint64_t>(left, 1u << 30)));
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      way.out_position += n;
      continue;
    }
    if (n == 0) return kSourceChanged;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    way.send_file = false;
  }
  if (left == 0) return 0;
  static constexpr size_t kBuffer = 1 << 20;
  std::string buffer(static_cast<size_t>(std::min<std::uint64_t>(left, kBuffer)), '\0');
  while (left > 0) {
    const ssize_t n = ::pread(in, buffer.data(),
                              static_cast<size_t>(std::min<std::uint64_t>(left, buffer.size())),
                              in_at);
    if (n == 0) return kSourceChanged;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (int e = write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) return e;
    in_at += n;
    way.out_position += n;
    left -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

// The content of the regular file `in` (as `st` shows it) into the new, empty file `out`: in
// the kernel where it can, else through a buffer. Of a file with holes only the data is
// copied, at its offsets, and the copy is given the source's length: its holes stay holes.
int copy_content(int in, int out, const struct stat& st, dev_t out_device) {
  const off_t size = st.st_size;
  if (size <= 0) return 0;
  CopyWay way{st.st_dev, out_device};
  way.kernel_copy = !kernel_copy_refusals().refused(st.st_dev, out_device);
  // A file that holds as many blocks as its length needs has no hole worth keeping: copying it
  // whole takes no more room than it does, and spares the search for its data.
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= static_cast<std::uint64_t>(size))
    return copy_extent(in, out, 0, size, way);
  for (off_t at = 0; at < size;) {
    const off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole from here on
      // A file system that cannot say where its data lies: the rest is copied whole.
      if (errno == EINVAL || errno == EOPNOTSUPP) {
        if (int e = copy_extent(in, out, at, size - at, way)) return e;
        break;
      }
      return errno;
    }
    if (data >= size) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return errno;
    hole = std::min(hole, size);
    if (int e = copy_extent(in, out, data, hole - data, way)) return e;
    at = hole;
  }
  return ::ftruncate(out, size) == 0 ? 0 : errno;
}

// The data of files smaller than this is read at once; the hint would cost a call for nothing.
constexpr off_t kSequentialHint = 1 << 20;

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The kernel would read such a path only up to its first NUL, and so act on another file.
bool names_no_file(std::string_view path) { return path.find('\0') != std::string_view::npos; }
bool names_no_file(std::string_view a, std::string_view b) {
  return names_no_file(a) || names_no_file(b);
}

// Whether open(O_TMPFILE) failing with `error` means that the folder's file system (or the
// kernel) has no unnamed files, rather than that the folder is unusable.
bool refuses_unnamed(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// renameat2(RENAME_NOREPLACE), or where the file system refuses the flag a hard link (which
// cannot replace either), or where it has no hard links a look and a rename.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    const int u = errno;
    ::unlink(to.c_str());
    return u;
  }
  const int l = errno;
  if (l == EEXIST || l == ENOENT) return l;
  // No hard links here (or a folder): the small window between look and rename is unavoidable.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno;
}

// Gives the open file `fd` (an unnamed file) the name `to`.
int link_descriptor(int fd, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // Without /proc the descriptor itself can be linked, given the capability for it.
  if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// A file being written in a folder that gets its name only once it is complete and flushed, so
// that neither a failure nor a kill leaves a partial file under any name: an unnamed file
// (O_TMPFILE) linked into place, or, where the file system has no unnamed files, a named
// temporary that is renamed into place and removed on failure.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  }

  int open(const std::string& folder) {
    m_folder = folder;
    m_fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (m_fd >= 0) return 0;
    if (!refuses_unnamed(errno)) return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = join(folder, temporary_name());
      m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (m_fd >= 0) {
        m_temporary = std::move(name);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return m_fd; }

  // The complete file goes to `staged`, unflushed and without a name.
  void hand_over(StagedFile& staged, std::uint64_t device, std::uint64_t size) {
    staged.hold(m_fd, std::move(m_temporary), device, size);
    m_fd = -1;
    m_temporary.clear();
  }

  // Flushes the file and gives it the name `to`, which must not exist (EEXIST).
  int name_as(const std::string& to) {
    if (int e = finish()) return e;
    if (m_fd >= 0) return link_unnamed(to);
    if (int e = rename_without_replacing(m_temporary, to)) return e;
    m_temporary.clear();
    return 0;
  }

  // Flushes the file and renames it over `to` in one step.
  int put_over(const std::string& to) {
    if (int e = finish()) return e;
    if (m_fd >= 0) {
      // rename(2) needs a name to start from; the file gets one only now that it is complete.
      int e = EEXIST;
      for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
        std::string name = join(m_folder, temporary_name());
        e = link_unnamed(name);
        if (e == 0) m_temporary = std::move(name);
      }
      if (e != 0) return e;
    }
    if (::rename(m_temporary.c_str(), to.c_str()) != 0) return errno;
    m_temporary.clear();
    return 0;
  }

 private:
  // Flushes the content. A named temporary is closed here, so that a write-back error reported
  // only by close(2) fails it before it has its name; an unnamed file stays open, since only
  // its descriptor can give it a name.
  int finish() {
    if (::fsync(m_fd) != 0) return errno;
    if (m_temporary.empty()) return 0;
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

  int link_unnamed(const std::string& to) { return link_descriptor(m_fd, to); }

  std::string m_folder;
  std::string m_temporary;
  int m_fd = -1;
};

class RealFs final : public Fs {
 public:
  Status stat(const std::string& path, FileInfo& out) override {
    return errno_status(stat_errno(path, out));
  }
  Status lstat(const std::string& path, FileInfo& out) override {
    return errno_status(lstat_errno(path, out));
  }
  Status create_directories(const std::string& path) override {
    return errno_status(create_directories_errno(path));
  }
  Status rename_noreplace(const std::string& from, const std::string& to) override {
    return errno_status(rename_noreplace_errno(from, to));
  }
  Status rename_replace(const std::string& from, const std::string& to) override {
    return errno_status(rename_replace_errno(from, to));
  }
  Status exchange(const std::string& a, const std::string& b) override {
    if (names_no_file(a, b)) return errno_status(EINVAL);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
    return errno_status(errno);
  }
  Status copy_file(const std::string& from, const std::string& to, FileInfo* source) override {
    if (names_no_file(from, to)) return errno_status(EINVAL);
    PendingFile out;
    int e = copy_errno(from, parent_folder(to), out, source);
    if (e == 0) e = out.name_as(to);
    return errno_status(e);
  }
  Status stage_copy(const std::string& from, const std::string& folder, StagedFile& staged,
                    FileInfo* source) override {
    if (names_no_file(from, folder)) return errno_status(EINVAL);
    PendingFile out;
    FileInfo seen;
    std::uint64_t device = 0;
    if (int e = copy_errno(from, folder, out, &seen, &device)) return errno_status(e);
    if (source) *source = seen;
    out.hand_over(staged, device, seen.size);
    return {};
  }
  Status sync_file_system(const StagedFile& file) override {
    if (!file.held()) return errno_status(EBADF);
    return errno_status(::syncfs(file.fd()) == 0 ? 0 : errno);
  }
  Status sync_file(const StagedFile& file) override {
    if (!file.held()) return errno_status(EBADF);
    return errno_status(::fsync(file.fd()) == 0 ? 0 : errno);
  }
  Status start_write_back(const StagedFile& file) override {
    if (!file.held()) return errno_status(EBADF);
    return errno_status(::sync_file_range(file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno);
  }
  Status name_staged(StagedFile& file, const std::string& to) override {
    if (names_no_file(to)) return errno_status(EINVAL);
    if (!file.held()) return errno_status(EBADF);
    const int e = file.temporary().empty() ? link_descriptor(file.fd(), to)
                                           : rename_without_replacing(file.temporary(), to);
    if (e != 0) return errno_status(e);
    // Its content is on disk already (the sync before the name): a late error has nothing left
    // to report.
    ::close(file.release());
    return {};
  }
  Status sync_folder(const std::string& folder) override {
    if (names_no_file(folder)) return errno_status(EINVAL);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno_status(errno);
    const int e = ::fsync(dir) == 0 ? 0 : errno;
    return errno_status(close_keeping(dir, e));
  }
  Status remove(const std::string& path, const FileInfo* unchanged) override {
    return errno_status(remove_errno(path, unchanged));
  }
  Status read_file(const std::string& path, std::string& out, std::uint64_t limit) override {
    return errno_status(read_file_errno(path, out, limit));
  }
  Status append_file(const std::string& path, std::string_view data, AppendedAt* at,
                     bool unchanged) override {
    return errno_status(append_file_errno(path, data, at, unchanged));
  }
  Status replace_file(const std::string& path, std::string_view data) override {
    if (names_no_file(path)) return errno_status(EINVAL);
    return errno_status(replace_file_errno(path, [&](int out) { return write_all(out, data); }));
  }
  Status replace_file_from(const std::string& path, int from, std::uint64_t offset,
                           std::uint64_t length) override {
    if (names_no_file(path)) return errno_status(EINVAL);
    return errno_status(
        replace_file_errno(path, [&](int out) { return copy_range(from, offset, length, out); }));
  }

 private:
  int stat_errno(const std::string& path, FileInfo& out) {
    if (names_no_file(path)) return EINVAL;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    fill_info(st, out);
    return 0;
  }

  int lstat_errno(const std::string& path, FileInfo& out) {
    if (names_no_file(path)) return EINVAL;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    fill_info(st, out);
    return 0;
  }

  int create_directories_errno(const std::string& path) {
    if (names_no_file(path)) return EINVAL;
    if (path.empty()) return ENOENT;
    if (is_folder(path)) return 0;  // the usual case when filing: one look, no mkdir
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int e = errno;
    if (e == EEXIST) return is_folder(path) ? 0 : EEXIST;
    if (e != ENOENT) return e;
    const std::string parent = parent_folder(path);
    if (parent == path || parent == "." || parent == "/") return e;
    if (int r = create_directories_errno(parent)) return r;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    e = errno;
    if (e == EEXIST && is_folder(path)) return 0;
    return e;
  }

  int rename_noreplace_errno(const std::string& from, const std::string& to) {
    if (names_no_file(from, to)) return EINVAL;
    return rename_without_replacing(from, to);
  }

  int rename_replace_errno(const std::string& from, const std::string& to) {
    if (names_no_file(from, to)) return EINVAL;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno;
  }

  // The copy of `from` into `out`, opened in `folder`: complete, neither flushed nor named.
  // `device`, when given, receives the copy's file system.
  int copy_errno(const std::string& from, const std::string& folder, PendingFile& out,
                 FileInfo* source, std::uint64_t* device = nullptr) {
    // O_NONBLOCK so that a FIFO cannot hold the open; it means nothing for regular files.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0) return close_keeping(in, errno);
    if (S_ISDIR(st.st_mode)) return close_keeping(in, EISDIR);
    if (!S_ISREG(st.st_mode)) return close_keeping(in, EINVAL);
    FileInfo at_start;
    fill_info(st, at_start);
    if (source) *source = at_start;
    if (st.st_size >= kSequentialHint) ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (int e = out.open(folder)) return close_keeping(in, e);
    struct stat target {};
    if (::fstat(out.fd(), &target) != 0) return close_keeping(in, errno);
    if (device) *device = static_cast<std::uint64_t>(target.st_dev);
    int e = copy_content(in, out.fd(), st, target.st_dev);
    if (e == 0 && ::fchmod(out.fd(), st.st_mode & 07777) != 0) e = errno;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (e == 0 && ::futimens(out.fd(), times) != 0) e = errno;
    // Written meanwhile (the copy may mix two versions), or replaced by a newer file: the copy
    // is not the file at the path, and gets no name.
    FileInfo at_end;
    if (e == 0 && (!file_info_of(in, at_end) || !at_end.same_version(at_start) ||
                   !still_names(*this, from, at_start)))
      e = kSourceChanged;
    close_keeping(in, 0);
    return e;
  }

  int remove_errno(const std::string& path, const FileInfo* unchanged) {
    if (names_no_file(path)) return EINVAL;
    if (!unchanged) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    // A look followed by an unlink would delete a save that lands between the two; the rename
    // takes whatever the path names at one instant.
    const std::string folder = parent_folder(path);
    std::string aside;
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
      aside = join(folder, temporary_name());
      e = rename_without_replacing(path, aside);
    }
    if (e != 0) return e;
    const bool same = still_names(*this, aside, *unchanged);
    if (same && ::unlink(aside.c_str()) == 0) return 0;
    if (same) e = errno;
    // Should a third version have taken the path meanwhile, this one keeps the temporary name
    // rather than being lost.
    rename_without_replacing(aside, path);
    return same ? e : kSourceChanged;
  }

  int read_file_errno(const std::string& path, std::string& out, std::uint64_t limit) {
    if (names_no_file(path)) return EINVAL;
    out.clear();
    int fd = -1;
    struct stat st {};
    if (int e = open_data_file(path, O_RDONLY, fd, &st)) return e;
    if (static_cast<std::uint64_t>(st.st_size) > limit) return close_keeping(fd, EFBIG);
    out.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      // One byte past the limit tells a file that grew meanwhile.
      const std::uint64_t room = std::max(limit, limit + 1) - out.size();
      const ssize_t n = ::read(fd, buffer,
                               static_cast<size_t>(std::min<std::uint64_t>(room, sizeof buffer)));
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return close_keeping(fd, errno);
      }
      out.append(buffer, static_cast<size_t>(n));
      if (out.size() > limit) {
        out.clear();
        return close_keeping(fd, EFBIG);
      }
    }
    return close_keeping(fd, 0);
  }

  int append_file_errno(const std::string& path, std::string_view data, AppendedAt* at,
                        bool unchanged) {
    if (at) *at = {};
    if (names_no_file(path)) return EINVAL;
    // The last file appended to stays open: a log is appended to once per filing. It is opened
    // again when it has lost its name (replaced by a rewrite or removed with its folder).
    std::lock_guard lock(m_append_mutex);
    std::uint64_t before = 0;
    // Nobody has written since this process's last append, which ended in "\n": as it was left.
    if (unchanged && m_append_fd >= 0 && m_append_path == path && m_append_end > 0) {
      before = m_append_end;
    } else {
      struct stat st {};
      if (m_append_fd >= 0 &&
          (m_append_path != path || ::fstat(m_append_fd, &st) != 0 || st.st_nlink == 0)) {
        ::close(m_append_fd);
        m_append_fd = -1;
      }
      if (m_append_fd < 0) {
        // Read and write: the last byte is read to see whether the file ends in a line break.
        int fd = -1;
        if (int e = open_data_file(path, O_RDWR | O_APPEND | O_CREAT, fd, &st)) return e;
        m_append_fd = fd;
        m_append_path = path;
        m_append_end = 0;
      }
      m_append_device = static_cast<std::uint64_t>(st.st_dev);
      m_append_inode = static_cast<std::uint64_t>(st.st_ino);
      before = static_cast<std::uint64_t>(st.st_size);
    }
    std::string fresh_line;
    std::string_view out = data;
    // Where the file still ends as this process's last append left it, that was a line break.
    if (before > 0 && before != m_append_end && !ends_in_line_break(m_append_fd, before)) {
      fresh_line.reserve(data.size() + 1);
      fresh_line += '\n';
      fresh_line += data;
      out = fresh_line;
    }
    const int e = write_all(m_append_fd, out);
    if (e != 0) {
      m_append_end = 0;
      (void)!::ftruncate(m_append_fd, static_cast<off_t>(before));
      return e;
    }
    const std::uint64_t after = before + out.size();
    m_append_end = !out.empty() && out.back() == '\n' ? after : 0;
    // Other writers' lines may have come in between: the length is a lower bound.
    if (at) *at = {before, after, m_append_device, m_append_inode};
    return 0;
  }

  // `fill` writes the new content into the descriptor it is given.
  template <class Fill>
  int replace_file_errno(const std::string& path, const Fill& fill) {
    const std::string folder = parent_folder(path);
    PendingFile out;
    if (int e = out.open(folder)) return e;
    int e = fill(out.fd());
    struct stat old {};
    // A symlink at the path is replaced, not followed: its target's mode is not taken either.
    if (e == 0 && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(out.fd(), old.st_mode & 07777) != 0)
      e = errno;
    if (e == 0) e = out.put_over(path);
    if (e != 0) return e;
    // Make the rename itself durable; a failure here changes nothing already done.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return 0;
  }

  // Writes `length` bytes of `from` from `offset` at `out`'s position: in the kernel, or through a
  // buffer where the file systems cannot copy between them.
  static int copy_range(int from, std::uint64_t offset, std::uint64_t length, int out) {
    auto at = static_cast<loff_t>(offset);
    std::uint64_t left = length;
    while (left > 0) {
      const ssize_t n = ::copy_file_range(from, &at, out, nullptr, left, 0);
      if (n > 0) {
        left -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return EIO;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM)
        return errno;
      break;
    }
    constexpr size_t kCopyPiece = 65536;
    std::unique_ptr<char[]> buffer;
    while (left > 0) {
      if (!buffer) buffer = std::make_unique<char[]>(kCopyPiece);
      const ssize_t n = ::pread(from, buffer.get(),
                                static_cast<size_t>(std::min<std::uint64_t>(left, kCopyPiece)), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) return EIO;
      if (int e = write_all(out, std::string_view(buffer.get(), static_cast<size_t>(n)))) return e;
      at += n;
      left -= static_cast<std::uint64_t>(n);
    }
    return 0;
  }

  std::mutex m_append_mutex;
  int m_append_fd = -1;
  std::string m_append_path;
  // The length this process's last append left, when that ended in "\n"; 0 when unknown.
  std::uint64_t m_append_end = 0;
  std::uint64_t m_append_device = 0;
  std::uint64_t m_append_inode = 0;

  static bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

void StagedFile::drop() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

Fs& real_fs() {
  static RealFs fs;
  return fs;
}

std::string temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  std::string name(kTemporaryPrefix);
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  return name;
}

bool is_temporary_name(std::string_view file_name) {
  return file_name.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

int open_data_file(const std::string& path, int flags, int& fd, struct stat* st) {
  fd = -1;
  if (names_no_file(path)) return EINVAL;
  const int opened = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0600);
  if (opened < 0) {
    const int e = errno;
    // O_NOFOLLOW's answer for a link at the path; a loop of links on the way to it stays ELOOP.
    struct stat link {};
    if (e == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      return kNotRegularFile;
    return e;
  }
  struct stat own {};
  struct stat& seen = st ? *st : own;
  if (::fstat(opened, &seen) != 0) return close_keeping(opened, errno);
  if (S_ISDIR(seen.st_mode)) return close_keeping(opened, EISDIR);
  if (!S_ISREG(seen.st_mode)) return close_keeping(opened, kNotRegularFile);
  if (seen.st_uid != ::geteuid()) return close_keeping(opened, kNotOwnFile);
  fd = opened;
  return 0;
}

Status file_info_of(int fd, FileInfo& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_status(errno);
  fill_info(st, out);
  return {};
}

bool still_names(Fs& fs, const std::string& path, const FileInfo& seen) {
  FileInfo now;
  if (!fs.lstat(path, now)) return false;
  if (now.type == FileInfo::Type::symlink && !fs.stat(path, now)) return false;
  return now.same_version(seen);
}

std::string parent_folder(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - (end > 0 ? 1 : 0));
  if (slash == std::string::npos || end == 0) return ".";
  size_t stop = slash;
  while (stop > 0 && path[stop - 1] == '/') --stop;
  if (stop == 0) return "/";
  return path.substr(0, stop);
}

}  // namespace harbix
