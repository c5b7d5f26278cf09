// A preload for the end-to-end tests that makes one file-system call slow, so that a test can
// act while a process is inside it (kill it there, or let another process work meanwhile).
//   HARBIX_SLOW_CALL     "rename" (rename, renameat, renameat2) or "link" (link, linkat)
//   HARBIX_SLOW_TARGET   the call is slowed when the path it gives a name ends in this text
//   HARBIX_SLOW_SECONDS  how long it waits before it goes on (default 30)
//   HARBIX_SLOW_UNTIL    a file whose making ends the wait earlier
//   HARBIX_SLOW_MARK     a file made once the slowed call has begun
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool slowed(const char* call, const char* target) {
  const char* which = std::getenv("HARBIX_SLOW_CALL");
  const char* ending = std::getenv("HARBIX_SLOW_TARGET");
  if (!which || !ending || !target || std::strcmp(which, call) != 0) return false;
  const size_t n = std::strlen(target), m = std::strlen(ending);
  return n >= m && std::strcmp(target + n - m, ending) == 0;
}

void wait_if_slowed(const char* call, const char* target) {
  if (!slowed(call, target)) return;
  if (const char* mark = std::getenv("HARBIX_SLOW_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  const char* seconds = std::getenv("HARBIX_SLOW_SECONDS");
  const char* until = std::getenv("HARBIX_SLOW_UNTIL");
  // Looked for every 50 ms.
  for (long steps = (seconds ? std::atol(seconds) : 30) * 20; steps > 0; --steps) {
    if (until && ::access(until, F_OK) == 0) return;
    timespec step{0, 50'000'000};
    while (::nanosleep(&step, &step) != 0) {
    }
  }
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  wait_if_slowed("rename", to);
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  wait_if_slowed("rename", to);
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  wait_if_slowed("rename", to);
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  wait_if_slowed("link", to);
  static auto real = next<int (*)(const char*, const char*)>("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  wait_if_slowed("link", to);
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return real(from_dir, from, to_dir, to, flags);
}
}
