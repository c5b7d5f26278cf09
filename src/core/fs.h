// The file-system seam: the few calls that filing, undo and the archive log make. Each answers a
// Status whose failure carries the errno value as its code and the system's text as its message
// (errno_status). Production uses real_fs(); tests wrap it in a ForwardingFs subclass to inject the
// failures that a root process cannot provoke for real.
//
// Paths are byte strings as the kernel sees them; one holding a NUL names no file (EINVAL).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "core/result.h"

namespace harbix {

struct FileInfo {
  enum class Type : std::uint8_t { regular, directory, symlink, other };
  Type type = Type::other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;  // permission bits only
  timespec mtime{};

  bool is_regular() const { return type == Type::regular; }
  bool is_directory() const { return type == Type::directory; }
  bool same_file(const FileInfo& o) const { return device == o.device && inode == o.inode; }
  // The same file, neither grown nor shrunk nor written since `o` was taken.
  bool same_version(const FileInfo& o) const {
    return same_file(o) && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// Where an append went: the file's length before and after it and the file appended to. The
// lengths are as far as this process knows them: another process's appends may make the file
// longer. All 0 when the file could not be looked at.
struct AppendedAt {
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Not an errno: the source of a copy changed while it was copied (a failure's code).
inline constexpr int kSourceChanged = -1;
// Not errnos either: a file of the data folder that is not a regular file (a symbolic link, a
// FIFO, a device...), or one that another user owns.
inline constexpr int kNotRegularFile = -2;
inline constexpr int kNotOwnFile = -3;

// A complete copy that has no name yet and need not be on disk yet (Fs::stage_copy): many such
// copies are made durable together and only then named. Dropped, or with the process, it is
// gone: an unnamed file leaves nothing, and where the file system has no unnamed files the
// temporary name it holds (is_temporary_name) is removed.
class StagedFile {
 public:
  StagedFile() = default;
  ~StagedFile() { drop(); }
  StagedFile(StagedFile&& o) noexcept { take(o); }
  StagedFile& operator=(StagedFile&& o) noexcept {
    if (this != &o) {
      drop();
      take(o);
    }
    return *this;
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool held() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  // The file system it lies on: one sync of it serves all its staged files.
  std::uint64_t device() const { return m_device; }
  std::uint64_t size() const { return m_size; }
  // Empty for an unnamed file.
  const std::string& temporary() const { return m_temporary; }
  void drop();

  // For the file system that makes and names it.
  void hold(int fd, std::string temporary, std::uint64_t device, std::uint64_t size) {
    drop();
    m_fd = fd;
    m_temporary = std::move(temporary);
    m_device = device;
    m_size = size;
  }
  // It has its name now: nothing is removed when it is dropped. Answers the descriptor, which
  // the caller closes.
  int release() {
    const int fd = m_fd;
    m_fd = -1;
    m_temporary.clear();
    return fd;
  }

 private:
  void take(StagedFile& o) {
    m_fd = o.m_fd;
    m_temporary = std::move(o.m_temporary);
    m_device = o.m_device;
    m_size = o.m_size;
    o.m_fd = -1;
    o.m_temporary.clear();
  }

  int m_fd = -1;
  std::string m_temporary;
  std::uint64_t m_device = 0;
  std::uint64_t m_size = 0;
};

class Fs {
 public:
  virtual ~Fs() = default;

  virtual Status stat(const std::string& path, FileInfo& out) = 0;   // follows links
  virtual Status lstat(const std::string& path, FileInfo& out) = 0;  // the entry itself
  // Creates a folder with its missing parents; success when it already is a folder. An empty
  // path is ENOENT (never "the current folder").
  virtual Status create_directories(const std::string& path) = 0;
  // Renames without ever replacing: EEXIST when `to` exists. Where the file system refuses the
  // no-replace flag, a hard link plus unlink gives the same guarantee.
  virtual Status rename_noreplace(const std::string& from, const std::string& to) = 0;
  // rename(2): atomically replaces an existing `to`.
  virtual Status rename_replace(const std::string& from, const std::string& to) = 0;
  // Swaps what two names in one file system name, atomically (renameat2 RENAME_EXCHANGE): both
  // must exist. EINVAL where the file system cannot swap.
  virtual Status exchange(const std::string& a, const std::string& b) = 0;
  // Copies a regular file to `to`, which must not exist (EEXIST), keeping its mode and times and
  // flushing it to disk. Only the data of a sparse file is copied: its holes stay holes, and the
  // copy takes no more room than the source (give or take a block per stretch of data). The copy is written as an unnamed file in `to`'s folder and linked under
  // `to` only once complete (where the file system has no unnamed files, a named temporary is
  // renamed into place instead), so neither a failure nor a kill leaves a partial file behind.
  // Non-regular sources are refused (EISDIR for a folder, EINVAL otherwise) without opening
  // them for blocking reads. A source that changed while it was copied (its size or
  // modification time, through the descriptor read, or the path now naming another file or
  // version) fails with kSourceChanged and leaves no `to`. `source`, when given, receives what
  // the descriptor showed of the source when the copy began: who removes the source after the
  // copy compares it with the path again just before.
  virtual Status copy_file(const std::string& from, const std::string& to,
                           FileInfo* source = nullptr) = 0;
  // copy_file in steps, for many copies made durable at once: the copy as a file in `folder`
  // that has no name yet and is not flushed (StagedFile), the same checks of the source made;
  // then sync_file_system (or sync_file) of the staged copies, name_staged for each (EEXIST when
  // the name is taken), and sync_folder of the folders that got names, before a source goes.
  virtual Status stage_copy(const std::string& from, const std::string& folder, StagedFile& out,
                            FileInfo* source = nullptr) = 0;
  // syncfs(2) of the file system that holds `file` (and so of every file staged there).
  virtual Status sync_file_system(const StagedFile& file) = 0;
  // fsync(2) of the staged file alone.
  virtual Status sync_file(const StagedFile& file) = 0;
  // Starts writing the staged file to disk without waiting (sync_file_range(2)), so that its
  // sync later finds most of it written.
  virtual Status start_write_back(const StagedFile& file) = 0;
  // Gives the staged file the name `to` in its folder, never replacing anything (EEXIST); on
  // success the file is no longer held.
  virtual Status name_staged(StagedFile& file, const std::string& to) = 0;
  // fsync(2) of a folder: the names made in it are on disk.
  virtual Status sync_folder(const std::string& folder) = 0;
  // unlink(2). With `unchanged`, only while the path still names that file, unchanged (see
  // still_names); else kSourceChanged, and the path keeps what it names. The path is set
  // aside under a temporary name first, so a newer version saved over it at that very moment
  // is put back rather than deleted.
  virtual Status remove(const std::string& path, const FileInfo* unchanged = nullptr) = 0;
  // Reads a whole data file, opened as open_data_file opens it; EFBIG when it holds more than
  // `limit` bytes, of which no more than `limit` + 1 are read.
  virtual Status read_file(const std::string& path, std::string& out, std::uint64_t limit) = 0;
  // Appends `data` with one write(2) to a data file opened with O_APPEND as open_data_file opens
  // it (created 0600 when missing; a link, a FIFO or another user's file is refused at once), so
  // concurrent appenders never interleave inside a line. The file is one of lines: when it
  // does not end in "\n" (a line torn by a crash) a "\n" goes first, and a failed or short write
  // is cut off again, so the file keeps its length from before the call; a part of a line would
  // swallow the next. Writers in other processes must be kept out meanwhile (the caller's lock).
  // `at`, when given, receives where the data went (AppendedAt). `unchanged`: the caller has kept
  // every other writer out since its own last append to this path succeeded, so the file is not
  // looked at again before the write.
  virtual Status append_file(const std::string& path, std::string_view data,
                             AppendedAt* at = nullptr, bool unchanged = false) = 0;
  // Replaces the file's whole content through a flushed file renamed over it, so a crash leaves
  // either the old or the new content; the new file has a name only once it is complete. It
  // keeps the mode of the regular file it replaces (0600 otherwise); a symlink at the path is
  // replaced and its target left alone.
  virtual Status replace_file(const std::string& path, std::string_view data) = 0;
  // The same, the new content being the `length` bytes from `offset` of the open regular file
  // `from`, copied within the kernel where the file systems allow (copy_file_range), so that they
  // never pass through the process's memory. A source that ends before the range does is EIO.
  virtual Status replace_file_from(const std::string& path, int from, std::uint64_t offset,
                                   std::uint64_t length) = 0;
};

Fs& real_fs();

// Passes every call to `inner`; tests override the calls they want to fail.
class ForwardingFs : public Fs {
 public:
  explicit ForwardingFs(Fs& inner) : m_inner(inner) {}

  Status stat(const std::string& p, FileInfo& o) override { return m_inner.stat(p, o); }
  Status lstat(const std::string& p, FileInfo& o) override { return m_inner.lstat(p, o); }
  Status create_directories(const std::string& p) override { return m_inner.create_directories(p); }
  Status rename_noreplace(const std::string& f, const std::string& t) override {
    return m_inner.rename_noreplace(f, t);
  }
  Status rename_replace(const std::string& f, const std::string& t) override {
    return m_inner.rename_replace(f, t);
  }
  Status exchange(const std::string& a, const std::string& b) override {
    return m_inner.exchange(a, b);
  }
  Status copy_file(const std::string& f, const std::string& t, FileInfo* source) override {
    return m_inner.copy_file(f, t, source);
  }
  Status stage_copy(const std::string& f, const std::string& folder, StagedFile& out,
                    FileInfo* source) override {
    return m_inner.stage_copy(f, folder, out, source);
  }
  Status sync_file_system(const StagedFile& file) override {
    return m_inner.sync_file_system(file);
  }
  Status sync_file(const StagedFile& file) override { return m_inner.sync_file(file); }
  Status start_write_back(const StagedFile& file) override {
    return m_inner.start_write_back(file);
  }
  Status name_staged(StagedFile& file, const std::string& to) override {
    return m_inner.name_staged(file, to);
  }
  Status sync_folder(const std::string& folder) override { return m_inner.sync_folder(folder); }
  Status remove(const std::string& p, const FileInfo* unchanged) override {
    return m_inner.remove(p, unchanged);
  }
  Status read_file(const std::string& p, std::string& o, std::uint64_t limit) override {
    return m_inner.read_file(p, o, limit);
  }
  Status append_file(const std::string& p, std::string_view d, AppendedAt* at,
                     bool unchanged) override {
    return m_inner.append_file(p, d, at, unchanged);
  }
  Status replace_file(const std::string& p, std::string_view d) override {
    return m_inner.replace_file(p, d);
  }
  Status replace_file_from(const std::string& p, int from, std::uint64_t offset,
                           std::uint64_t length) override {
    return m_inner.replace_file_from(p, from, offset, length);
  }

 protected:
  Fs& inner() { return m_inner; }

 private:
  Fs& m_inner;
};

// A fresh name for a temporary file (".harbix-tmp-<pid>-<n>"), unique within the process. A copy
// or rewrite holds such a name next to its destination where the file system has no unnamed
// files, and a complete rewrite for the moment before it is renamed over the old file; a folder
// watcher should pass over them.
std::string temporary_name();
bool is_temporary_name(std::string_view file_name);

// Opens a file of the data folder (settings, log, client id), which only the user's own regular
// files can be: open(2) with `flags` and O_NOFOLLOW, O_NONBLOCK (a FIFO never holds the open),
// O_NOCTTY and O_CLOEXEC, then fstat(2). A symbolic link in its place, or anything else that is
// no regular file, fails with kNotRegularFile (a folder with EISDIR), a file another user owns
// with kNotOwnFile, each without a descriptor left open. Answers 0 and the descriptor in `fd`
// (its fstat in `st` when given), or the failure's code.
int open_data_file(const std::string& path, int flags, int& fd, struct stat* st = nullptr);

// The FileInfo of an open descriptor; a failure carries the errno of fstat(2).
Status file_info_of(int fd, FileInfo& out);

// Whether `path` still names the file `seen` describes, unchanged: the entry itself, or for a
// link the file it leads to (what a copy of the path reads). Looked at through `fs`.
bool still_names(Fs& fs, const std::string& path, const FileInfo& seen);

// The folder part of a path ("." for a bare name, "/" for a file in the root).
std::string parent_folder(const std::string& path);

}  // namespace harbix
