/*
 * Locates the home and per-user data folders, preferring absolute environment values over the
 * password database, and creates and checks the data folder. settle_home_environment rewrites HOME
 * and drops relative XDG variables, so later lookups see only absolute paths. secure_data_dir
 * builds on ensure_data_dir and then inspects the folder's owner and write bits.
 */
#include "core/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/system_error.h"

namespace harbix {
namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

std::optional<std::filesystem::path> password_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The buffer starts at the sysconf suggestion, or 16384 when that is not positive. Each ERANGE
  // doubles it (16384, 32768, …). Once it reaches 1048576, a further ERANGE ends with no home.
  std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An empty or relative pw_dir counts as no home.
    if (rc != 0 || !found || !absolute(found->pw_dir)) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); absolute(home)) return std::filesystem::path(home);
  return password_home();
}

std::optional<std::filesystem::path> data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute(xdg))
    return std::filesystem::path(xdg) / "harbix";
  // For example, HOME=/home/u with no absolute XDG_DATA_HOME gives /home/u/.local/share/harbix.
  if (auto home = home_dir()) return *home / ".local" / "share" / "harbix";
  return std::nullopt;
}

void settle_home_environment() {
  if (!absolute(std::getenv("HOME"))) {
    if (auto home = password_home()) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                           "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    if (value && !absolute(value)) ::unsetenv(name);
  }
}

Status ensure_data_dir(const std::filesystem::path& dir) {
  // Parents get the usual 0755 through the umask; the data folder itself is private.
  std::error_code ec;
  // Errors here are ignored; a missing parent then surfaces as mkdir's own error.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_system_error_text());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(last_system_error_text());
  // An existing non-folder at the path fails with the EEXIST text.
  if (!S_ISDIR(st.st_mode)) return fail(system_error_text(EEXIST));
  return {};
}

DataDirCheck secure_data_dir(const std::filesystem::path& dir) {
  DataDirCheck check;
  if (Status made = ensure_data_dir(dir); !made) {
    check.error = made.error();
    return check;
  }
  // The checks and the change are made on the folder opened once, not on its name again.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    check.error = last_system_error_text();
    return check;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    check.error = last_system_error_text();
  } else if (st.st_uid != ::geteuid()) {
    check.kind = DataDirCheck::Kind::foreign;
    check.owner = st.st_uid;
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    check.kind = DataDirCheck::Kind::ready;
  } else if (::fchmod(fd, 0700) != 0) {
    check.error = last_system_error_text();
  } else {
    check.kind = DataDirCheck::Kind::tightened;
    check.old_mode = st.st_mode & 07777;
  }
  ::close(fd);
  return check;
}

}  // namespace harbix
