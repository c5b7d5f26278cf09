/*
 * Decides which process owns a data folder. claim_instance takes a non-blocking flock on the
 * folder's lock file. On success it hands the descriptor to a new InstanceOwner, which writes its
 * pid there and opens a listening Unix socket. Otherwise it connects to that socket, sends
 * "show\n" and waits for "ok\n", retrying the lock every 100 ms until the wait runs out. The owner
 * accepts same-user peers without blocking and keeps each in m_held, under m_held_mutex, with a
 * silence deadline until read_request or drop_silent closes it. release calls close_channel, which
 * unlinks the socket, before it closes the lock descriptor.
 */
#include "platform/instance_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "core/data_dir.h"
#include "core/log.h"
#include "core/system_error.h"

namespace harbix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The lines a start that does not go on writes to standard error.
constexpr std::string_view kLinePrefix = "harbix: ";
constexpr std::string_view kLineEnd = "; this start ends";

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kShown = "ok\n";
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// Wraps a message for standard error; for example, "x" becomes "harbix: x; this start ends".
std::string line(std::string_view body) {
  std::string out(kLinePrefix);
  out += body;
  out += kLineEnd;
  return out;
}

// Builds a refused claim carrying only the wrapped line; owner and holder stay empty.
InstanceClaim refused(std::string body) {
  InstanceClaim claim;
  claim.kind = InstanceClaim::Kind::refused;
  claim.message = line(body);
  return claim;
}

// Owns one descriptor and closes it on destruction unless release() has handed it on; -1 means
// none.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

// Gives nothing for an empty path or one with no room left for its terminator; addr{} zero-fills
// sun_path, so a path that fits always ends in NUL.
std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// Gives the uid of the process at the other end of a connected Unix socket, or nothing when the
// query fails. Nothing compares unequal to geteuid() at each caller, so such a peer is treated as
// a stranger.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
  return cred.uid;
}

// The private runtime folder of this user, when the environment names one.
std::optional<std::filesystem::path> runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return std::nullopt;
  struct stat st {};
  // Accepts only a directory owned by the effective user with no group or other permission bits,
  // so others can neither reach nor replace a socket placed there.
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::filesystem::path(dir);
}

// Turns the folder's resolved path into a 16-digit hex name, so each data folder maps to its own
// socket in the runtime folder. When the path cannot be resolved, the folder as given is hashed
// instead.
std::string folder_hash(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
  if (ec) canonical = folder;
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: the same name in every build
  for (unsigned char c : canonical.string()) hash = (hash ^ c) * 0x100000001b3ull;
  char text[17];
  // %016llx pads with leading zeros; 17 bytes hold the 16 digits and the terminator.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Reads at most 31 bytes from offset 0 without moving the file offset; the zeroed buffer keeps
// strtol's input terminated. For example, "1234\n" gives 1234, while an empty file, text that is
// not a number, or a value of zero or below gives nothing.
std::optional<pid_t> written_pid(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

enum class Asked { shown, unanswered };

// Asks the holder behind `path` to show its panel, waiting for its answer until `deadline`.
Asked ask_to_show(const std::string& path, Clock::time_point deadline) {
  const auto addr = socket_address(path);
  if (!addr) return Asked::unanswered;
  // Non-blocking: a holder whose queue of waiting starts is full must not hold the connect.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return Asked::unanswered;
  // Any connect failure, a full backlog included, counts as unanswered; the caller then goes back
  // to retrying the lock.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return Asked::unanswered;
  }
  // A socket someone else made in the holder's place is not the holder.
  if (peer_uid(fd.get()) != ::geteuid()) return Asked::unanswered;
  if (::send(fd.get(), kShow.data(), kShow.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kShow.size())) {
    return Asked::unanswered;
  }
  std::string answer;
  for (;;) {
    // Rounds up so that 0.4 ms left becomes a 1 ms poll rather than a zero timeout that returns at
    // once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Asked::unanswered;
    pollfd p{fd.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Asked::unanswered;
    char buffer[8];
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return Asked::unanswered;  // the holder went away without an answer
    answer.append(buffer, static_cast<std::size_t>(got));
    // Decides once at least three bytes have arrived: exactly "ok\n" means shown, while anything
    // longer or different means unanswered.
    if (answer.size() >= kShown.size()) return answer == kShown ? Asked::shown : Asked::unanswered;
  }
}

}  // namespace

// Prefers the socket beside the lock file. A long data folder path can make that address too long,
// and then the runtime folder is used; when neither fits, socket stays empty.
InstancePaths instance_paths(const std::filesystem::path& data_folder) {
  InstancePaths paths;
  paths.lock = (data_folder / "instance.lock").string();
  std::string beside = (data_folder / "instance.sock").string();
  if (socket_address(beside)) {
    paths.socket = std::move(beside);
  } else if (auto runtime = runtime_dir()) {
    std::string there = (*runtime / ("harbix-" + folder_hash(data_folder) + ".sock")).string();
    if (socket_address(there)) paths.socket = std::move(there);
  }
  return paths;
}

InstanceClaim claim_instance(const std::filesystem::path& data_folder,
                             std::chrono::milliseconds answer_wait) {
  if (Status made = ensure_data_dir(data_folder); !made) {
    return refused("cannot create the data folder " + data_folder.string() + ": " + made.error());
  }
  const InstancePaths paths = instance_paths(data_folder);
  // O_NOFOLLOW: a link planted in the lock file's place would lock someone else's file.
  Fd fd(::open(paths.lock.c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (fd.get() < 0) {
    return refused("cannot open the lock file " + paths.lock + ": " + last_system_error_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return refused("cannot open the lock file " + paths.lock + ": " + last_system_error_text());
  }
  if (!S_ISREG(st.st_mode))
    return refused("the lock file " + paths.lock + " is not a regular file");
  // Another user's file could be held by that user for ever.
  if (st.st_uid != ::geteuid()) {
    return refused("the lock file " + paths.lock + " belongs to another user (uid " +
                   std::to_string(st.st_uid) + ")");
  }

  // One deadline covers both the lock retries and each ask, so the whole claim ends about
  // answer_wait after it starts.
  const auto deadline = Clock::now() + answer_wait;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // The pid is for the message of a later start.
      const std::string pid = std::to_string(::getpid()) + "\n";
      // Truncating first stops a shorter pid from leaving the digits of an older, longer one
      // behind. A failure here only warns, since the pid is used only in a later start's message.
      if (::ftruncate(fd.get(), 0) != 0 ||
          ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        log::get("startup")->warn("cannot write the pid into {}: {}", paths.lock,
                                  last_system_error_text());
      }
      InstanceClaim claim;
      claim.kind = InstanceClaim::Kind::owner;
      // The lock descriptor now belongs to the owner; the channel opens only after the owner
      // exists.
      claim.owner.reset(new InstanceOwner(fd.release(), paths.socket));
      claim.owner->open_channel();
      return claim;
    }
    // An EINTR is retried like a held lock; any other error refuses.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return refused("cannot lock " + paths.lock + ": " + last_system_error_text());
    }
    // Without a socket path there is no one to ask, so only the lock is retried.
    if (paths.socket && ask_to_show(*paths.socket, deadline) == Asked::shown) {
      InstanceClaim claim;
      claim.kind = InstanceClaim::Kind::handed_over;
      return claim;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Sleeps for the shorter of 100 ms and the time left, so the loop never oversleeps the
    // deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, deadline - now));
  }
  InstanceClaim claim;
  claim.kind = InstanceClaim::Kind::busy;
  // The pid is read from the lock file while the other process still holds it.
  claim.holder = written_pid(fd.get());
  std::string who = "another Harbix process";
  if (claim.holder) who += " (pid " + std::to_string(*claim.holder) + ")";
  claim.message = line(who + " holds the data folder " + data_folder.string() +
                       " and did not answer");
  return claim;
}

InstanceOwner::InstanceOwner(int lock_fd, std::optional<std::string> socket_path)
    : m_lock_fd(lock_fd), m_socket_path(std::move(socket_path)) {}

// release closes the channel and the lock first; drop_all then closes every connection still held.
InstanceOwner::~InstanceOwner() {
  release();
  (void)drop_all();
}

void InstanceOwner::open_channel() {
  if (!m_socket_path) return;
  const auto addr = socket_address(*m_socket_path);
  if (!addr) return;
  // Whatever lies there now was left by an owner that is gone, or planted: the lock is ours.
  if (::unlink(m_socket_path->c_str()) != 0 && errno != ENOENT) {
    log::get("startup")->warn("cannot remove {}: {}", *m_socket_path, last_system_error_text());
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // The 0600 mode keeps other users out of the socket. On any failure m_listener stays -1, so
  // accept_waiting returns nothing and close_channel skips the unlink.
  if (fd.get() < 0 ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::chmod(m_socket_path->c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
    log::get("startup")->warn("later starts cannot reach this program at {}: {}", *m_socket_path,
                              last_system_error_text());
    return;
  }
  m_listener = fd.release();
}

// Takes at most kAcceptsPerTurn connections per call and returns the newly held ones, so the
// caller can watch them for input.
std::vector<int> InstanceOwner::accept_waiting(Clock::time_point now) {
  std::vector<int> taken;
  if (m_listener < 0) return taken;
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    Fd peer(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) {
      // Retried errors still count toward kAcceptsPerTurn, so a run of them cannot loop for ever.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;  // none left (EAGAIN), or out of descriptors until one is closed
    }
    // The Fd closes the rejected peer when the loop continues.
    if (peer_uid(peer.get()) != ::geteuid()) continue;
    std::lock_guard lock(m_held_mutex);
    if (m_held.size() >= kMaxHeld) continue;  // closed unanswered: it tries again
    const int fd = peer.release();
    // A connection accepted at time t must complete its request by t + 1000 ms.
    m_held.emplace(fd, Held{now + kSilenceLimit, {}});
    taken.push_back(fd);
  }
  return taken;
}

// An fd that is no longer held, for example one already dropped as silent, is reported dropped
// without being touched.
InstanceOwner::Request InstanceOwner::read_request(int fd) {
  std::lock_guard lock(m_held_mutex);
  auto it = m_held.find(fd);
  if (it == m_held.end()) return Request::dropped;
  std::string& received = it->second.received;
  for (;;) {
    char buffer[16];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Request::incomplete;
    if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
    const bool whole = received == kShow;
    // A strict prefix such as "sh" keeps reading. Exactly "show\n" is answered. "shx", or a closed
    // connection after "sh" (got == 0), falls through to the close.
    if (got > 0 && !whole && std::string_view(kShow).starts_with(received)) continue;
    // Whole, something else, gone or failed: the connection ends here.
    if (whole) (void)::send(fd, kShown.data(), kShown.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    m_held.erase(it);
    return whole ? Request::show : Request::dropped;
  }
}

// Closes the connections whose deadline is at or before now and returns their fds, so the caller
// can remove its watches on them.
std::vector<int> InstanceOwner::drop_silent(Clock::time_point now) {
  std::vector<int> dropped;
  std::lock_guard lock(m_held_mutex);
  for (auto it = m_held.begin(); it != m_held.end();) {
    if (it->second.deadline <= now) {
      ::close(it->first);
      dropped.push_back(it->first);
      it = m_held.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

// Gives the earliest silence deadline among held connections, suitable as the main loop's next
// timeout.
std::optional<InstanceOwner::Clock::time_point> InstanceOwner::next_deadline() const {
  std::lock_guard lock(m_held_mutex);
  std::optional<Clock::time_point> next;
  for (const auto& [fd, held] : m_held) {
    if (!next || held.deadline < *next) next = held.deadline;
  }
  return next;
}

// Every deadline is at or before time_point::max(), so every held connection is closed.
std::vector<int> InstanceOwner::drop_all() { return drop_silent(Clock::time_point::max()); }

std::size_t InstanceOwner::held() const {
  std::lock_guard lock(m_held_mutex);
  return m_held.size();
}

void InstanceOwner::close_channel() {
  // exchange lets only the first caller, from any thread, go on.
  if (m_channel_closed.exchange(true)) return;
  if (m_listener < 0) return;
  // Removed before the lock goes, or it could be a successor's socket.
  (void)::unlink(m_socket_path->c_str());
  ::close(m_listener);
  m_listener = -1;
}

void InstanceOwner::release() {
  // The flag makes release act only once, so the destructor's call after an explicit release does
  // nothing.
  if (m_released.exchange(true)) return;
  close_channel();
  ::close(m_lock_fd);  // the lock goes with the last descriptor of its open file
  m_lock_fd = -1;
}

}  // namespace harbix::platform
