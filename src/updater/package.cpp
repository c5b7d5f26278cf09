/*
 * Installs an update package: a gzip tar read from memory with libarchive, whose single top-level
 * entry named kExecutableName replaces the running executable. install_package walks every header,
 * failing on unsafe names and on any link or special entry, and skips folders and other regular
 * files. It streams the executable's data into a TempFile in the executable's own folder; that
 * file is deleted on every early return. Only after chmod, fsync, close and rename all succeed is
 * the file released, and the folder is then fsynced.
 */
#include "updater/package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/fs.h"
#include "core/system_error.h"
#include "updater/texts.h"

namespace harbix::updater {

namespace {

// Lets unique_ptr free the libarchive reader on every return path.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_error(archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unknown error";
}

// The entry's name without leading "./"; nothing when it is absolute or climbs out.
std::optional<std::string> safe_name(const char* raw) {
  // Null and empty names are refused.
  if (!raw || !*raw) return std::nullopt;
  std::string_view name(raw);
  if (name.starts_with('/')) return std::nullopt;
  while (name.starts_with("./")) name.remove_prefix(2);
  // Each '/'-separated component is checked on its own. "a/../b" and ".." are refused, while
  // "a..b" and "..a" pass, because only whole components are compared.
  std::string_view rest = name;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (rest.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  while (name.ends_with('/')) name.remove_suffix(1);
  return std::string(name);
}

// A temporary file next to the executable that is removed unless released.
class TempFile {
 public:
  explicit TempFile(std::string path) : m_path(std::move(path)) {}
  // Closes the descriptor if it is still open. Unless release() was called after the rename, the
  // path is also unlinked.
  ~TempFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_released) ::unlink(m_path.c_str());
  }
  bool open() {
    // O_EXCL fails when the name already exists, so an existing file is never truncated or reused.
    // The umask can narrow the 0755 mode, which is why fchmod runs later.
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    return m_fd >= 0;
  }
  int fd() const { return m_fd; }
  // Returns close's result so a failing close can be reported. The descriptor becomes -1 either
  // way, so the destructor does not close it a second time.
  int close() {
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
  }
  const std::string& path() const { return m_path; }
  void release() { m_released = true; }

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_released = false;
};

// write may accept fewer bytes than asked. The loop continues from where it stopped and retries a
// call interrupted by a signal.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(texts::kWriteFailed, last_system_error_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Status install_package(std::string_view tar_gz, const std::string& executable_path) {
  // The two gzip magic bytes are checked before libarchive is involved, so any other format gets
  // its own error.
  if (tar_gz.size() < 2 || static_cast<unsigned char>(tar_gz[0]) != 0x1f ||
      static_cast<unsigned char>(tar_gz[1]) != 0x8b)
    return fail(std::string(texts::kInvalidGzip));
  if (executable_path.empty()) return fail(std::string(texts::kNoExecutablePath));

  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return fail(texts::kExtractFailed, "out of memory");
  // Only the gzip filter and the tar format are enabled, so any other archive kind fails at open
  // or at the first header.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return fail(texts::kExtractFailed, archive_error(a.get()));

  const std::string folder = parent_folder(executable_path);
  std::unique_ptr<TempFile> out;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // ARCHIVE_WARN counts as success. Any other non-EOF code ends the install.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail(texts::kExtractFailed, archive_error(a.get()));
    const char* raw = archive_entry_pathname(entry);
    const auto name = safe_name(raw);
    if (!name) return fail(texts::kBadEntry, raw ? raw : "");
    const auto type = archive_entry_filetype(entry);
    // A hard link, a symlink or any type other than regular file and folder fails the whole
    // install, even when the entry is not the executable.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR))
      return fail(texts::kBadEntry, *name);
    // Names keep their folders, so only a top-level entry passes the comparison: "bin/harbix" is
    // passed over.
    if (type == AE_IFDIR || *name != kExecutableName) continue;  // the reader skips its data
    if (out) return fail(texts::kBadEntry, *name);               // a second one

    // The temporary file is created in the executable's own folder, so the final rename does not
    // cross filesystems.
    out = std::make_unique<TempFile>(folder + "/" + temporary_name());
    if (!out->open()) return fail(texts::kWriteFailed, last_system_error_text());
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(a.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        return fail(texts::kExtractFailed, archive_error(a.get()));
      // Each block is written at its own offset. When an entry's blocks skip ahead, the gaps
      // become holes in the file rather than being packed together.
      if (::lseek(out->fd(), offset, SEEK_SET) < 0)
        return fail(texts::kWriteFailed, last_system_error_text());
      if (auto s = write_all(out->fd(), static_cast<const char*>(block), size); !s) return s;
    }
  }
  if (!out) return fail(std::string(texts::kNoExecutable));
  // The umask may have narrowed the mode of the new file.
  if (::fchmod(out->fd(), 0755) != 0 || ::fsync(out->fd()) != 0 || out->close() != 0)
    return fail(texts::kWriteFailed, last_system_error_text());
  // Until this rename succeeds, the TempFile still owns the new file and removes it on any
  // failure.
  if (::rename(out->path().c_str(), executable_path.c_str()) != 0)
    return fail(texts::kWriteFailed, last_system_error_text());
  out->release();
  // The folder is fsynced so the rename itself reaches the disk. A failure here is ignored because
  // the executable has already been replaced.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace harbix::updater
