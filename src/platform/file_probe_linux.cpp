#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/arrival_tracker.h"

namespace harbix::platform {
namespace {

FileState state_of(const struct stat& st) {
  return FileState{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                       st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

class SystemFileProbe final : public FileProbe {
 public:
  std::optional<FileState> state(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return state_of(st);
  }

  // The lease is released at once; a lease break in between would signal this process, so the
  // signal is set to SIGURG, which is ignored unless handled (SIGIO would end it).
  Writers writers(const std::string& path, std::optional<FileState>& seen) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      if (errno == EWOULDBLOCK) return Writers::some;  // a writer holds a write lease on it
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Writers::gone;
      return Writers::unknown;
    }
    const Writers found = check_open(fd, seen);
    ::close(fd);
    return found;
  }

 private:
  static Writers check_open(int fd, std::optional<FileState>& seen) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Writers::gone;
    seen = state_of(st);
    ::fcntl(fd, F_SETSIG, SIGURG);
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      ::fcntl(fd, F_SETLEASE, F_UNLCK);
      return Writers::none;
    }
    // Without a lease (a file system without leases, a file of another user) nothing can be told.
    return errno == EAGAIN ? Writers::some : Writers::unknown;
  }
};

}  // namespace

FileProbe& system_file_probe() {
  static SystemFileProbe probe;
  return probe;
}

}  // namespace harbix::platform
