#include "platform/file_watcher_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"

namespace harbix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A created file that its writer has not closed by then is checked for writers.
constexpr auto writer_check_delay = std::chrono::seconds(1);
// The two halves of a rename are queued together; a folder's "moved from" without its "moved to"
// within this time left the tree.
constexpr auto move_pair_wait = std::chrono::milliseconds(10);

constexpr std::uint32_t folder_events =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string join(const std::string& dir, const char* name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// `path` is `dir` itself or lies below it.
bool is_within(const std::string& path, const std::string& dir) {
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

enum class Writers { none, some, gone, unknown };

// Whether anyone still has the regular file `path` open for writing. A read lease is granted only
// when no one does. The lease is released at once; a lease break in between would signal this
// process, so the signal is set to SIGURG, which is ignored unless handled (SIGIO would end it).
Writers probe_writers(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == EWOULDBLOCK) return Writers::some;  // a writer holds a write lease on it
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Writers::gone;
    return Writers::unknown;
  }
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Writers::gone;
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return Writers::none;
  }
  // Without a lease (file system without leases, a file of another user) nothing can be told.
  return errno == EAGAIN ? Writers::some : Writers::unknown;
}

bool is_regular_file_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string max_user_watches_text() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  if (!(in >> value)) value = "?";
  return value;
}

std::shared_ptr<spdlog::logger> logger() { return harbix::log::get("watcher"); }

void explain_watch_limit(const std::string& path) {
  logger()->warn(
      "[watcher] 无法监听 {}: 已达到系统的 inotify 监听数量上限 fs.inotify.max_user_watches"
      "（当前 {}），可用 sysctl fs.inotify.max_user_watches=524288 调高",
      path, max_user_watches_text());
}

}  // namespace

class FileWatcher::Impl {
 public:
  Impl(int inotify_fd, int wake_fd, WatchHandler handler)
      : m_inotify(inotify_fd), m_wake(wake_fd), m_handler(std::move(handler)) {}

  ~Impl() {
    stop();
    ::close(m_inotify);
    ::close(m_wake);
  }

  void start() {
    m_reader = std::jthread([this](std::stop_token stop) { guarded("reader", [&] { read_loop(stop); }); });
    m_filer = std::jthread([this](std::stop_token stop) { guarded("filer", [&] { file_loop(stop); }); });
  }

  Status watch_recursive(const std::string& path) {
    const std::string root = without_trailing_slashes(path);
    std::lock_guard lock(m_tree_mutex);
    if (auto status = add_tree(root, /*is_root=*/true, nullptr); !status) return status;
    m_roots.push_back(root);
    return {};
  }

  void stop() {
    m_reader.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    m_filer.request_stop();
    if (m_reader.joinable()) m_reader.join();
    if (m_filer.joinable()) m_filer.join();
  }

 private:
  struct Pending {
    WatchEventKind kind;
    SteadyClock::time_point check_at;
  };
  struct MovedAway {
    std::uint32_t cookie;
    std::string path;
    SteadyClock::time_point at;
  };
  using Out = std::vector<WatchNotification>;

  template <class F>
  static void guarded(const char* what, F&& body) {
    try {
      body();
    } catch (const std::exception& e) {
      logger()->error("[watcher] {} thread ended: {}", what, e.what());
    } catch (...) {
      logger()->error("[watcher] {} thread ended", what);
    }
  }

  // ---- filer thread ---------------------------------------------------------------------------

  void file_loop(std::stop_token stop) {
    while (true) {
      std::optional<WatchNotification> next;
      {
        std::unique_lock lock(m_queue_mutex);
        m_queue_ready.wait(lock, stop, [&] { return !m_queue.empty(); });
        if (stop.stop_requested()) return;
        next = std::move(m_queue.front());
        m_queue.pop_front();
      }
      try {
        m_handler(*next, stop);
      } catch (const std::exception& e) {
        logger()->error("[watcher] handler failed: {}", e.what());
      }
    }
  }

  void enqueue(Out& out) {
    if (out.empty()) return;
    {
      std::lock_guard lock(m_queue_mutex);
      for (auto& n : out) m_queue.push_back(std::move(n));
    }
    out.clear();
    m_queue_ready.notify_one();
  }

  // ---- reader thread --------------------------------------------------------------------------

  void read_loop(std::stop_token stop) {
    alignas(inotify_event) char buffer[64 * 1024];
    Out out;
    while (!stop.stop_requested()) {
      pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
      const int ready = ::poll(fds, 2, poll_timeout_ms());
      if (stop.stop_requested()) break;
      if (ready < 0) {
        if (errno == EINTR) continue;
        logger()->error("[watcher] poll failed: {}", last_system_error_text());
        break;
      }
      {
        std::lock_guard lock(m_tree_mutex);
        if (fds[0].revents & POLLIN) drain(buffer, sizeof buffer, out);
        handle_due(out);
      }
      enqueue(out);
    }
  }

  int poll_timeout_ms() {
    std::lock_guard lock(m_tree_mutex);
    std::optional<SteadyClock::time_point> next;
    if (m_moved_away) next = m_moved_away->at + move_pair_wait;
    for (const auto& [path, pending] : m_pending) {
      if (!next || pending.check_at < *next) next = pending.check_at;
    }
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
  }

  // One read's worth of events: the notifications they make are queued before the next read,
  // so the filer starts while a long burst is still being read.
  void drain(char* buffer, std::size_t size, Out& out) {
    ssize_t n;
    do {
      n = ::read(m_inotify, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno != EAGAIN) logger()->error("[watcher] read failed: {}", last_system_error_text());
      return;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      process(*event, out);
      at += sizeof(inotify_event) + event->len;
    }
  }

  void process(const inotify_event& event, Out& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_moved_away();
      on_overflow(out);
      return;
    }
    if (m_moved_away && !((event.mask & IN_MOVED_TO) && event.cookie == m_moved_away->cookie)) {
      flush_moved_away();
    }
    if (event.mask & IN_IGNORED) {
      forget(event.wd);
      return;
    }
    const auto dir = m_dir_of_wd.find(event.wd);
    if (dir == m_dir_of_wd.end() || event.len == 0) return;
    std::string path = join(dir->second, event.name);
    const bool is_dir = event.mask & IN_ISDIR;

    if (event.mask & IN_CREATE) {
      if (is_dir) {
        on_new_folder(std::move(path), out);
      } else if (is_regular_file_no_follow(path)) {
        m_pending.try_emplace(std::move(path), Pending{WatchEventKind::create, SteadyClock::now() + writer_check_delay});
      }
    } else if (event.mask & IN_MOVED_TO) {
      if (is_dir) {
        on_folder_moved_in(std::move(path), event.cookie, out);
      } else {
        on_file_moved_in(std::move(path), out);
      }
    } else if (event.mask & IN_MOVED_FROM) {
      if (is_dir) {
        m_moved_away = MovedAway{event.cookie, std::move(path), SteadyClock::now()};
      } else {
        m_pending.erase(path);
      }
    } else if (event.mask & IN_CLOSE_WRITE) {
      // Only files that were created (or renamed in while open) are waited for; a close after
      // changing an existing file is no arrival.
      if (auto it = m_pending.find(path); it != m_pending.end()) {
        out.push_back(WatchEvent{it->second.kind, {path}});
        m_pending.erase(it);
      }
    } else if (event.mask & IN_DELETE) {
      m_pending.erase(path);
    }
  }

  // Checks the created files that were not closed in time, and drops a folder that left the tree.
  void handle_due(Out& out) {
    const auto now = SteadyClock::now();
    if (m_moved_away && now >= m_moved_away->at + move_pair_wait) flush_moved_away();
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (it->second.check_at > now) {
        ++it;
        continue;
      }
      switch (probe_writers(it->first)) {
        case Writers::some:
          it->second.check_at = now + writer_check_delay;
          ++it;
          break;
        case Writers::gone:
          it = m_pending.erase(it);
          break;
        case Writers::none:
        case Writers::unknown:
          out.push_back(WatchEvent{it->second.kind, {it->first}});
          it = m_pending.erase(it);
          break;
      }
    }
  }

  // A new folder: watch it first, then look inside, so that nothing made in it between its
  // creation and its watch is missed. Its files are waited for like any created file.
  void on_new_folder(std::string top, Out& out) {
    std::vector<std::string> stack{std::move(top)};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      // Already watched means already looked into.
      if (!add_watch(dir, /*follow=*/false, &out).is_new) continue;
      out.push_back(WatchEvent{WatchEventKind::create, {dir}});
      for_each_entry(dir, false, [&](std::string child, bool is_dir) {
        if (is_dir) {
          stack.push_back(std::move(child));
        } else {
          m_pending.try_emplace(std::move(child),
                                Pending{WatchEventKind::create, SteadyClock::now() + writer_check_delay});
        }
      });
    }
  }

  // A folder renamed within the tree keeps its watches under the new name; one that comes from
  // outside is watched with its subtree. Either way only the folder itself is reported: the
  // files it brings along did not arrive now.
  void on_folder_moved_in(std::string path, std::uint32_t cookie, Out& out) {
    if (m_moved_away && m_moved_away->cookie == cookie) {
      const std::string old_path = std::move(m_moved_away->path);
      m_moved_away.reset();
      if (m_wd_of_dir.count(old_path)) {
        rename_subtree(old_path, path);
        out.push_back(WatchEvent{WatchEventKind::rename_to, {path}});
        return;
      }
    }
    if (auto status = add_tree(path, /*is_root=*/false, &out); !status) return;
    out.push_back(WatchEvent{WatchEventKind::rename_to, {path}});
  }

  void on_file_moved_in(std::string path, Out& out) {
    m_pending.erase(path);
    switch (probe_writers(path)) {
      case Writers::some:
        m_pending.emplace(std::move(path), Pending{WatchEventKind::rename_to, SteadyClock::now() + writer_check_delay});
        break;
      case Writers::gone:
        break;
      case Writers::none:
      case Writers::unknown:
        out.push_back(WatchEvent{WatchEventKind::rename_to, {std::move(path)}});
        break;
    }
  }

  void on_overflow(Out& out) {
    logger()->warn("[watcher] 事件队列溢出，部分变化已丢失；重新扫描监听目录");
    out.emplace_back(std::in_place_type<WatchError>, "inotify event queue overflowed", std::vector<std::string>{});
    for (const auto& root : m_roots) {
      // Folders made while events were lost get their watches back; nothing already there is filed.
      [[maybe_unused]] auto status = add_tree(root, /*is_root=*/true, &out);
    }
  }

  // Watches `top` and every folder below it, reporting nothing. For a root, any failure to watch
  // `top` fails; below it (and for folders moved in) only running out of watches does.
  Status add_tree(const std::string& top, bool is_root, Out* out) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      const bool follow = is_root && first;
      const WatchAdded added = add_watch(dir, follow, out);
      first = false;
      if (added.error != 0) {
        if (follow || added.error == ENOSPC) return fail(system_error_text(added.error));
        continue;
      }
      for_each_entry(dir, follow, [&](std::string child, bool is_dir) {
        if (is_dir) stack.push_back(std::move(child));
      });
    }
    return {};
  }

  struct WatchAdded {
    int error = 0;  // errno of a failure
    bool is_new = false;
  };

  // Folders that vanished or turned into links in the meantime fail quietly; other failures are
  // logged (and, with `out`, reported as a notification).
  WatchAdded add_watch(const std::string& dir, bool follow, Out* out) {
    const std::uint32_t mask = folder_events | (follow ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(m_inotify, dir.c_str(), mask);
    if (wd < 0) {
      const int code = errno;
      if (!follow && (code == ENOENT || code == ENOTDIR || code == ELOOP)) return {code};
      std::string text = system_error_text(code);
      if (code == ENOSPC) {
        explain_watch_limit(dir);
      } else if (!follow) {
        logger()->warn("[watcher] 无法监听 {}: {}", dir, text);
      }
      if (out) out->push_back(WatchError{std::move(text), {dir}});
      return {code};
    }
    if (auto known = m_dir_of_wd.find(wd); known != m_dir_of_wd.end()) {
      if (known->second != dir) rename_subtree(known->second, dir);
      return {};
    }
    m_dir_of_wd.emplace(wd, dir);
    m_wd_of_dir[dir] = wd;
    return {0, true};
  }

  // Calls fn(path, is_dir) for each folder and regular file directly in `dir`; links and other
  // kinds of entries are left out.
  template <class F>
  void for_each_entry(const std::string& dir, bool follow, F&& fn) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR || type == DT_REG) fn(join(dir, entry->d_name), type == DT_DIR);
    }
    ::closedir(stream);
  }

  void rename_subtree(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, int>> moved;
    auto first = m_wd_of_dir.lower_bound(from);
    for (auto it = first; it != m_wd_of_dir.end() && it->first.compare(0, from.size(), from) == 0;) {
      if (is_within(it->first, from)) {
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = m_wd_of_dir.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, wd] : moved) {
      m_dir_of_wd[wd] = path;
      m_wd_of_dir[path] = wd;
    }
    std::vector<std::pair<std::string, Pending>> pending;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
      if (is_within(it->first, from)) {
        pending.emplace_back(to + it->first.substr(from.size()), it->second);
        it = m_pending.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, p] : pending) m_pending.insert_or_assign(std::move(path), p);
  }

  // The folder that was moved away did not come back into the tree: stop watching it.
  void flush_moved_away() {
    if (!m_moved_away) return;
    const std::string gone = std::move(m_moved_away->path);
    m_moved_away.reset();
    for (auto it = m_wd_of_dir.lower_bound(gone);
         it != m_wd_of_dir.end() && it->first.compare(0, gone.size(), gone) == 0;) {
      if (is_within(it->first, gone)) {
        ::inotify_rm_watch(m_inotify, it->second);
        m_dir_of_wd.erase(it->second);
        it = m_wd_of_dir.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(m_pending, [&](const auto& entry) { return is_within(entry.first, gone); });
  }

  void forget(int wd) {
    auto it = m_dir_of_wd.find(wd);
    if (it == m_dir_of_wd.end()) return;
    if (auto back = m_wd_of_dir.find(it->second); back != m_wd_of_dir.end() && back->second == wd) {
      m_wd_of_dir.erase(back);
    }
    m_dir_of_wd.erase(it);
  }

  const int m_inotify;
  const int m_wake;
  WatchHandler m_handler;

  std::mutex m_tree_mutex;  // guards the roots, both watch maps, m_pending and m_moved_away
  std::vector<std::string> m_roots;
  std::unordered_map<int, std::string> m_dir_of_wd;
  std::map<std::string, int> m_wd_of_dir;  // ordered, so a subtree is one range
  std::unordered_map<std::string, Pending> m_pending;
  std::optional<MovedAway> m_moved_away;

  std::mutex m_queue_mutex;
  std::condition_variable_any m_queue_ready;
  std::deque<WatchNotification> m_queue;

  std::jthread m_reader;
  std::jthread m_filer;
};

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(WatchHandler handler) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail(last_system_error_text());
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    std::string text = last_system_error_text();
    ::close(inotify_fd);
    return fail(std::move(text));
  }
  auto impl = std::make_unique<Impl>(inotify_fd, wake_fd, std::move(handler));
  try {
    impl->start();
  } catch (const std::system_error& e) {
    return fail(system_error_text(e.code().value()));
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FileWatcher::~FileWatcher() = default;

Status FileWatcher::watch_recursive(const std::string& path) { return m_impl->watch_recursive(path); }

void FileWatcher::stop() { m_impl->stop(); }

}  // namespace harbix::platform
