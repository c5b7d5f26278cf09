// The watcher's two threads over inotify. The reader alone owns the tree and the tracker:
// watch_recursive hands its folder over as a request, wakes the reader through the eventfd and
// waits for the answer.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"
#include "platform/arrival_tracker.h"
#include "platform/file_watcher.h"
#include "platform/inotify_tree.h"

namespace harbix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> logger() { return harbix::log::get("watcher"); }

std::optional<SteadyClock::time_point> earliest(std::optional<SteadyClock::time_point> a,
                                                std::optional<SteadyClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

class FileWatcher::Impl {
 public:
  Impl(int inotify_fd, int wake_fd, WatchHandler handler)
      : m_inotify(inotify_fd),
        m_wake(wake_fd),
        m_handler(std::move(handler)),
        m_watches(inotify_fd),
        m_tree(m_watches),
        m_tracker(system_file_probe()) {}

  ~Impl() {
    stop();
    ::close(m_inotify);
    ::close(m_wake);
  }

  void start() {
    m_reader = std::jthread([this](std::stop_token stop) {
      guarded("reader", [&] { read_loop(stop); });
      close_requests();
    });
    m_filer = std::jthread([this](std::stop_token stop) { guarded("filer", [&] { file_loop(stop); }); });
  }

  Status watch_recursive(const std::string& path) {
    std::future<Status> answer;
    {
      std::lock_guard lock(m_requests_mutex);
      if (m_requests_closed) return fail(std::string(kStoppedText));
      m_requests.push_back({path, {}});
      answer = m_requests.back().answer.get_future();
    }
    wake();
    return answer.get();
  }

  void stop() {
    m_reader.request_stop();
    wake();
    m_filer.request_stop();
    if (m_reader.joinable()) m_reader.join();
    if (m_filer.joinable()) m_filer.join();
  }

 private:
  static constexpr std::string_view kStoppedText = "the watcher is stopped";

  struct Request {
    std::string path;
    std::promise<Status> answer;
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

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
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
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
        answer_requests(out);
      }
      if (fds[0].revents & POLLIN) drain(buffer, sizeof buffer, out);
      const auto now = SteadyClock::now();
      m_tree.handle_due(now, m_changes);
      apply_changes(now, out);
      m_tracker.handle_due(now, out);
      enqueue(out);
    }
  }

  int poll_timeout_ms() const {
    const auto next = earliest(m_tree.next_due(), m_tracker.next_due());
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
  }

  void answer_requests(Out& out) {
    std::deque<Request> requests;
    {
      std::lock_guard lock(m_requests_mutex);
      requests.swap(m_requests);
    }
    for (auto& request : requests) {
      Status status = m_tree.add_root(request.path, m_changes);
      apply_changes(SteadyClock::now(), out);
      request.answer.set_value(std::move(status));
    }
  }

  // Once the reader has ended, nothing can watch: waiting and later callers are answered.
  void close_requests() {
    std::deque<Request> requests;
    {
      std::lock_guard lock(m_requests_mutex);
      m_requests_closed = true;
      requests.swap(m_requests);
    }
    for (auto& request : requests) request.answer.set_value(fail(std::string(kStoppedText)));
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
    const auto now = SteadyClock::now();
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
      m_tree.process({event->wd, event->mask, event->cookie, name}, now, m_changes);
      at += sizeof(inotify_event) + event->len;
    }
    apply_changes(now, out);
  }

  // Folder notifications go out as they are; what concerns files goes through the tracker, in
  // the order the tree made them.
  void apply_changes(SteadyClock::time_point now, Out& out) {
    for (auto& change : m_changes) {
      std::visit(
          [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, WatchEvent> || std::is_same_v<C, WatchError>) {
              out.emplace_back(std::move(c));
            } else if constexpr (std::is_same_v<C, FileCreated>) {
              m_tracker.created(c.path, now);
            } else if constexpr (std::is_same_v<C, FileClosed>) {
              m_tracker.closed(c.path, now, out);
            } else if constexpr (std::is_same_v<C, FileMovedIn>) {
              m_tracker.moved_in(c.path, now, out);
            } else if constexpr (std::is_same_v<C, FileGone>) {
              m_tracker.gone(c.path);
            } else if constexpr (std::is_same_v<C, SubtreeMoved>) {
              m_tracker.subtree_moved(c.from, c.to);
            } else {
              static_assert(std::is_same_v<C, SubtreeGone>);
              m_tracker.subtree_gone(c.path);
            }
          },
          change);
    }
    m_changes.clear();
  }

  const int m_inotify;
  const int m_wake;
  WatchHandler m_handler;

  // Owned by the reader thread.
  InotifyWatches m_watches;
  InotifyTree m_tree;
  ArrivalTracker m_tracker;
  TreeChanges m_changes;

  std::mutex m_requests_mutex;
  std::deque<Request> m_requests;
  bool m_requests_closed = false;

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
