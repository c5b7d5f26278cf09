/*
 * Replaces a file whole in six steps: make a unique hidden temporary file beside the target, set
 * its mode, write every byte, flush, close, and rename it over the target. The folder is flushed
 * afterwards. If any step fails, the temporary file is removed and that step's errno text is
 * returned.
 */
#include "core/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/system_error.h"

namespace harbix {

Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             mode_t mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // For "/d/config.json" the template is "/d/.config.json.XXXXXX", and mkostemp replaces the six
  // X. It lives in the target's folder, so the rename stays within one filesystem.
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_system_error_text());

  const auto give_up = [&](bool close_fd) {
    // errno is saved first because close and unlink may overwrite it.
    const int saved = errno;
    if (close_fd) ::close(fd);
    ::unlink(temp.c_str());
    return fail(system_error_text(saved));
  };

  if (::fchmod(fd, mode) != 0) return give_up(true);
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(true);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return give_up(true);
  if (::close(fd) != 0) return give_up(false);
  if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(false);

  // Makes the rename itself durable. The new content is in place whatever this gives.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace harbix
