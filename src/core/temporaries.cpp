#include "core/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix {
namespace {

constexpr std::string_view kPrefix = ".harbix-tmp-";
// How far the start of a process read from /proc may be off (clock ticks, a clock set since).
constexpr std::int64_t kSlackNs = 2'000'000'000;

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary's name, or nothing for any other name.
std::optional<pid_t> writer_of(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) ||
      !all_digits(name.substr(dash + 1)))
    return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What /proc shows of a process: its state letter and when it started, in nanoseconds of the
// wall clock; nothing when that cannot be read.
struct ProcessSeen {
  char state = '?';
  std::int64_t started_ns = 0;
};

std::optional<ProcessSeen> look_at(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold anything: the fields after it are counted from
  // its last ")", the state (the 3rd field) first, the start (the 22nd) later.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  ProcessSeen seen;
  std::string_view field;
  for (int n = 3; n <= 22; ++n) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const size_t end = std::min(rest.find(' '), rest.size());
    field = rest.substr(0, end);
    rest.remove_prefix(end);
    if (n == 3) seen.state = field.empty() ? '?' : field[0];
  }
  std::uint64_t ticks = 0;
  if (std::from_chars(field.data(), field.data() + field.size(), ticks).ec != std::errc())
    return std::nullopt;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec now{}, since_boot{};
  if (per_second <= 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0)
    return std::nullopt;
  seen.started_ns = ns_of(now) - ns_of(since_boot) +
                    static_cast<std::int64_t>(ticks) * (1'000'000'000 / per_second);
  return seen;
}

bool is_stale(pid_t pid, std::int64_t born_ns) {
  if (pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // Alive (EPERM: another user's), or ended and not yet reaped. A live one writes the file only
  // if it ran when the file was made.
  const auto seen = look_at(pid);
  if (!seen) return false;
  return seen->state == 'Z' || seen->state == 'X' || seen->started_ns > born_ns + kSlackNs;
}

// When the regular file `name` in `dir` was made (where the file system does not say, when it
// last changed: later, so never too early); nothing for anything else.
std::optional<std::int64_t> born_ns(int dir, const std::string& name) {
  struct statx sx {};
  if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_CTIME,
              &sx) != 0 ||
      !S_ISREG(sx.stx_mode))
    return std::nullopt;
  const statx_timestamp t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::size_t remove_stale_temporaries(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::vector<std::pair<std::string, pid_t>> named;
  const int listing = ::dup(dir);
  if (DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr) {
    while (const dirent* e = ::readdir(d)) {
      if (const auto pid = writer_of(e->d_name)) named.emplace_back(e->d_name, *pid);
    }
    ::closedir(d);
  } else if (listing >= 0) {
    ::close(listing);
  }
  std::size_t removed = 0;
  for (const auto& [name, pid] : named) {
    const auto born = born_ns(dir, name);
    if (born && is_stale(pid, *born) && ::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
  }
  ::close(dir);
  return removed;
}

}  // namespace harbix
