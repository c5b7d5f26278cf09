/*
 * Reads the running executable's path from /proc/self/exe and starts a program at a given path as
 * a detached child with posix_spawn.
 */
#include "updater/restart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/system_error.h"
#include "updater/texts.h"

extern char** environ;

namespace harbix::updater {

std::string read_executable_path() {
  std::error_code ec;
  // Any error, for example when /proc is unavailable, yields an empty string. Both start_program
  // and install_package refuse an empty path.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

Status start_program(const std::string& path) {
  if (path.empty()) return fail(std::string(texts::kNoExecutablePath));
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the new program outlives this one and none of its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn reports failure through its return value rather than errno, so rc is turned into
  // the error text. The child is never waited for.
  const int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(texts::kRestartFailed, system_error_text(rc));
  return {};
}

}  // namespace harbix::updater
