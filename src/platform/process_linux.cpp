/*
 * Reads the executable's path from the /proc link, checks execute permission with access(), and
 * starts the program through posix_spawn in a new session without waiting for it.
 */
#include "platform/process_linux.h"

#include <spawn.h>
#include <unistd.h>

#include <filesystem>

#include "core/system_error.h"

extern char** environ;

namespace harbix::platform {

std::string read_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Status check_startable(const std::string& path) {
  if (::access(path.c_str(), X_OK) != 0) return fail(last_system_error_text());
  return {};
}

Status start_program(const std::string& path) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new program outlives this one and none of its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, hence system_error_text(rc).
  // The child gets the path as argv[0] and this process's environment.
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(system_error_text(rc));
  return {};
}

}  // namespace harbix::platform
