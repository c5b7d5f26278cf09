#include "core/data_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

#include "core/system_error.h"

namespace harbix {

std::filesystem::path data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "harbix";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return std::filesystem::path(home) / ".local" / "share" / "harbix";
  return std::filesystem::path(".") / "harbix";
}

Status ensure_data_dir(const std::filesystem::path& dir) {
  // Parents get the usual 0755 through the umask; the data folder itself is private.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_system_error_text());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(last_system_error_text());
  if (!S_ISDIR(st.st_mode)) return fail(system_error_text(EEXIST));
  return {};
}

}  // namespace harbix
