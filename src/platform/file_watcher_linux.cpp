// Every watcher of the process shares one inotify instance and one reader thread (the hub): the
// system allows each user only a few instances, shared with the whole desktop, while a folder
// watch is cheap. The reader alone owns every watcher's tree, tracker and quiet period, and
// sorts the instance's events by watch descriptor to the watchers that hold it (two watchers of
// one folder hold the same descriptor). Each watcher keeps a filer thread of its own, so one
// task's long filing never holds up another's.
//
// watch_recursive, and a watcher's start and stop, reach the reader as requests: queued, a wake
// through the eventfd, and a wait for the answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"
#include "platform/arrival_tracker.h"
#include "platform/file_watcher.h"
#include "platform/inotify_tree.h"
#include "platform/quiet_period.h"

namespace harbix::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Out = std::vector<WatchNotification>;

constexpr std::string_view kStoppedText = "the watcher is stopped";

// How long the reader lets events gather after a read that found some.
constexpr auto kGatherPause = std::chrono::milliseconds(3);

std::shared_ptr<spdlog::logger> logger() { return harbix::log::get("watcher"); }

std::optional<SteadyClock::time_point> earliest(std::optional<SteadyClock::time_point> a,
                                                std::optional<SteadyClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::string read_setting(const char* file) {
  std::ifstream in(file);
  std::string value;
  if (!(in >> value)) value = "?";
  return value;
}

// Whether this process has used up its own limit of open files, which also answers EMFILE: then
// no other descriptor can be opened either.
bool open_files_exhausted() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  return errno == EMFILE;
}

// The system's text of a failure to make the instance, followed, for a limit, by which one and
// how to raise it; the limit is logged too.
std::string instance_failure(int code) {
  std::string text = system_error_text(code);
  std::string why;
  if (code == EMFILE && !open_files_exhausted()) {
    why = "已达到系统的 inotify 实例数量上限 fs.inotify.max_user_instances（当前 " +
          read_setting("/proc/sys/fs/inotify/max_user_instances") +
          "），可用 sysctl fs.inotify.max_user_instances=1024 调高";
  } else if (code == EMFILE) {
    why = "已达到本进程的打开文件数上限 RLIMIT_NOFILE（ulimit -n），可调高 ulimit -n";
  } else if (code == ENFILE) {
    why = "已达到系统的打开文件总数上限 fs.file-max（当前 " +
          read_setting("/proc/sys/fs/file-max") + "），可用 sysctl fs.file-max 调高";
  }
  if (why.empty()) return text;
  logger()->warn("[watcher] 无法创建 inotify 实例: {}", why);
  return text + "；" + why;
}

template <class F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    logger()->error("[watcher] {} thread ended: {}", what, e.what());
  } catch (...) {
    logger()->error("[watcher] {} thread ended", what);
  }
}

// What the reader hands one watcher's filer.
struct Mailbox {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<WatchNotification> queue;

  void post(Out& out) {
    if (out.empty()) return;
    {
      std::lock_guard lock(mutex);
      for (auto& n : out) queue.push_back(std::move(n));
    }
    out.clear();
    ready.notify_one();
  }
};

class Hub;
class Subscriber;

// One watcher's view of the shared instance: the descriptors its tree holds. A descriptor that
// two watchers hold is removed from the instance only once neither does.
class SharedWatches final : public WatchTable {
 public:
  SharedWatches(Hub& hub, Subscriber& owner) : m_hub(hub), m_owner(owner) {}
  int add_watch(const std::string& dir, bool follow) override;
  void remove_watch(int wd) override;
  void list(const std::string& dir, bool follow,
            const std::function<void(std::string path, bool is_dir)>& fn) override {
    list_folder(dir, follow, fn);
  }

  std::unordered_set<int> held;

 private:
  Hub& m_hub;
  Subscriber& m_owner;
};

// One watcher's share of the reader's work.
class Subscriber {
 public:
  Subscriber(Hub& hub, std::shared_ptr<Mailbox> mailbox, const WatchRules& rules)
      : table(hub, *this),
        tree(table, rules),
        tracker(system_file_probe()),
        quiet(system_file_probe(), rules,
              [this](const std::string& path) { return tree.has_control_file(path); }),
        m_rules(rules),
        m_mailbox(std::move(mailbox)) {}

  void process(const InotifyEvent& event, SteadyClock::time_point now) {
    tree.process(event, now, m_changes);
  }

  Status add_root(const std::string& path) {
    Status status = tree.add_root(path, m_changes);
    apply_changes(SteadyClock::now());
    return status;
  }

  std::optional<SteadyClock::time_point> next_due() const {
    return earliest(earliest(tree.next_due(), tracker.next_due()), quiet.next_due());
  }

  // `unread`: the instance holds events that were not read yet.
  void handle_due(SteadyClock::time_point now, bool unread) {
    tree.handle_due(now, m_changes, unread);
    apply_changes(now);
    tracker.handle_due(now, m_complete);
    to_quiet(now);
    quiet.handle_due(now, m_out);
    m_mailbox->post(m_out);
  }

  // Folder notifications go out as they are; what concerns files goes through the tracker and
  // the quiet period, in the order the tree made them.
  void apply_changes(SteadyClock::time_point now) {
    for (auto& change : m_changes) {
      std::visit(
          [&](auto&& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, WatchEvent> || std::is_same_v<C, WatchError> ||
                          std::is_same_v<C, WatchFolderState>) {
              m_out.emplace_back(std::move(c));
            } else if constexpr (std::is_same_v<C, FileCreated>) {
              quiet.gone(c.path);
              tracker.created(c.path, now);
            } else if constexpr (std::is_same_v<C, FileClosed>) {
              quiet.written(c.path, now);
              tracker.closed(c.path, now, m_complete);
            } else if constexpr (std::is_same_v<C, FileMovedIn>) {
              quiet.gone(c.path);
              tracker.moved_in(c.path, now, m_complete);
            } else if constexpr (std::is_same_v<C, FileChanged>) {
              quiet.touched(c.path, now);
            } else if constexpr (std::is_same_v<C, FileGone>) {
              tracker.gone(c.path);
              quiet.gone(c.path);
              release_held(c.path, now);
            } else if constexpr (std::is_same_v<C, SubtreeMoved>) {
              tracker.subtree_moved(c.from, c.to);
              quiet.subtree_moved(c.from, c.to);
            } else {
              static_assert(std::is_same_v<C, SubtreeGone>);
              tracker.subtree_gone(c.path);
              quiet.subtree_gone(c.path);
            }
          },
          change);
      to_quiet(now);
    }
    m_changes.clear();
  }

  void flush() { m_mailbox->post(m_out); }

  SharedWatches table;
  InotifyTree tree;
  ArrivalTracker tracker;
  QuietPeriod quiet;

 private:
  // What the tracker found complete waits out its quiet period.
  void to_quiet(SteadyClock::time_point now) {
    for (auto& c : m_complete) quiet.complete(c.path, c.kind, now, c.seen);
    m_complete.clear();
  }

  // A control file went: the file it kept unfinished arrives as if renamed into place now (once
  // no one writes it), whether or not it waited before.
  void release_held(const std::string& control, SteadyClock::time_point now) {
    const auto slash = control.rfind('/');
    if (slash == std::string::npos) return;
    const std::optional<std::string> held = m_rules.file_held_by(
        std::string_view(control).substr(slash + 1));
    if (!held) return;
    const std::string path = control.substr(0, slash + 1) + *held;
    quiet.gone(path);
    tracker.moved_in(path, now, m_complete);
  }

  const WatchRules& m_rules;
  std::shared_ptr<Mailbox> m_mailbox;
  TreeChanges m_changes;
  ArrivalTracker::Out m_complete;
  Out m_out;
};

class Hub {
 public:
  // The process's hub, made when no watcher holds one; fails with the system's text.
  static Result<std::shared_ptr<Hub>> acquire() {
    static std::mutex mutex;
    static std::weak_ptr<Hub> current;
    std::lock_guard lock(mutex);
    if (auto hub = current.lock()) return hub;
    const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return fail(instance_failure(errno));
    const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
      std::string text = instance_failure(errno);
      ::close(inotify_fd);
      return fail(std::move(text));
    }
    auto hub = std::shared_ptr<Hub>(new Hub(inotify_fd, wake_fd));
    try {
      hub->m_reader = std::jthread([raw = hub.get()](std::stop_token stop) {
        guarded("reader", [&] { raw->read_loop(stop); });
        raw->close_requests();
      });
    } catch (const std::system_error& e) {
      return fail(system_error_text(e.code().value()));
    }
    current = hub;
    return hub;
  }

  ~Hub() {
    m_reader.request_stop();
    wake();
    if (m_reader.joinable()) m_reader.join();
    ::close(m_inotify);
    ::close(m_wake);
  }

  // The reader takes `subscriber` over; requests about it follow in order.
  void attach(std::unique_ptr<Subscriber> subscriber) { submit(Attach{std::move(subscriber)}); }

  Status add_root(Subscriber& subscriber, const std::string& path) {
    std::promise<Status> answer;
    auto future = answer.get_future();
    if (!submit(AddRoot{&subscriber, path, std::move(answer)}))
      return fail(std::string(kStoppedText));
    return future.get();
  }

  // Once this returns, the reader no longer touches `subscriber` (it is destroyed).
  void detach(Subscriber& subscriber) {
    std::promise<void> answer;
    auto future = answer.get_future();
    if (!submit(Detach{&subscriber, std::move(answer)})) return;
    future.get();
  }

  // ---- for the subscribers' tables, on the reader thread --------------------------------------

  int add_watch(Subscriber& owner, const std::string& dir, bool follow) {
    const int wd = add_folder_watch(m_inotify, dir, follow);
    if (wd < 0) return wd;
    auto& owners = m_owners[wd];
    if (std::find(owners.begin(), owners.end(), &owner) == owners.end()) owners.push_back(&owner);
    owner.table.held.insert(wd);
    return wd;
  }

  void release(Subscriber& owner, int wd) {
    owner.table.held.erase(wd);
    const auto it = m_owners.find(wd);
    if (it == m_owners.end()) return;
    std::erase(it->second, &owner);
    if (it->second.empty()) {
      m_owners.erase(it);
      ::inotify_rm_watch(m_inotify, wd);
    }
  }

 private:
  struct Attach {
    std::unique_ptr<Subscriber> subscriber;
  };
  struct AddRoot {
    Subscriber* subscriber;
    std::string path;
    std::promise<Status> answer;
  };
  struct Detach {
    Subscriber* subscriber;
    std::promise<void> answer;
  };
  using Request = std::variant<Attach, AddRoot, Detach>;

  Hub(int inotify_fd, int wake_fd) : m_inotify(inotify_fd), m_wake(wake_fd) {}

  bool submit(Request request) {
    {
      std::lock_guard lock(m_requests_mutex);
      if (m_requests_closed) return false;
      m_requests.push_back(std::move(request));
    }
    wake();
    return true;
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
  }

  void read_loop(std::stop_token stop) {
    alignas(inotify_event) char buffer[64 * 1024];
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
        answer_requests();
      }
      const ssize_t read = fds[0].revents & POLLIN ? drain(buffer, sizeof buffer) : 0;
      const auto now = SteadyClock::now();
      const bool unread = has_unread_events();
      for (auto& subscriber : m_subscribers) subscriber->handle_due(now, unread);
      // In a burst, events are let gather for a moment instead of being read a few at a time:
      // each wake of this thread costs the writer's rename a wake-up too. Not after a full read,
      // which left more waiting.
      if (read > 0 && static_cast<std::size_t>(read) < sizeof buffer / 2)
        std::this_thread::sleep_for(kGatherPause);
    }
  }

  bool has_unread_events() const {
    int bytes = 0;
    return ::ioctl(m_inotify, FIONREAD, &bytes) == 0 && bytes > 0;
  }

  int poll_timeout_ms() const {
    std::optional<SteadyClock::time_point> next;
    for (const auto& subscriber : m_subscribers) next = earliest(next, subscriber->next_due());
    if (!next) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 60'000));
  }

  void answer_requests() {
    std::deque<Request> requests;
    {
      std::lock_guard lock(m_requests_mutex);
      requests.swap(m_requests);
    }
    for (auto& request : requests) {
      std::visit(
          [&](auto&& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, Attach>) {
              m_subscribers.push_back(std::move(r.subscriber));
            } else if constexpr (std::is_same_v<R, AddRoot>) {
              Status status = r.subscriber->add_root(r.path);
              r.subscriber->flush();
              r.answer.set_value(std::move(status));
            } else {
              remove_subscriber(*r.subscriber);
              r.answer.set_value();
            }
          },
          request);
    }
  }

  void remove_subscriber(Subscriber& subscriber) {
    const std::vector<int> held(subscriber.table.held.begin(), subscriber.table.held.end());
    for (int wd : held) release(subscriber, wd);
    std::erase_if(m_subscribers, [&](const auto& s) { return s.get() == &subscriber; });
  }

  // Once the reader has ended, nothing can watch: waiting and later callers are answered.
  void close_requests() {
    std::deque<Request> requests;
    {
      std::lock_guard lock(m_requests_mutex);
      m_requests_closed = true;
      requests.swap(m_requests);
    }
    for (auto& request : requests) {
      if (auto* add = std::get_if<AddRoot>(&request))
        add->answer.set_value(fail(std::string(kStoppedText)));
      if (auto* detach = std::get_if<Detach>(&request)) detach->answer.set_value();
    }
  }

  // One read's worth of events: the notifications they make are handed on before the next read,
  // so the filers start while a long burst is still being read.
  // Answers how much was read.
  ssize_t drain(char* buffer, std::size_t size) {
    ssize_t n;
    do {
      n = ::read(m_inotify, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno != EAGAIN) logger()->error("[watcher] read failed: {}", last_system_error_text());
      return 0;
    }
    const auto now = SteadyClock::now();
    m_touched.clear();
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
      dispatch({event->wd, event->mask, event->cookie, name}, now);
      at += sizeof(inotify_event) + event->len;
    }
    for (Subscriber* subscriber : m_touched) {
      subscriber->apply_changes(now);
      subscriber->flush();
    }
    return n;
  }

  void dispatch(const InotifyEvent& event, SteadyClock::time_point now) {
    if (event.mask & IN_Q_OVERFLOW) {
      for (auto& subscriber : m_subscribers) deliver(*subscriber, event, now);
      return;
    }
    const auto it = m_owners.find(event.wd);
    if (it == m_owners.end()) return;
    // A tree may add or remove watches while it handles the event.
    const std::vector<Subscriber*> owners = it->second;
    for (Subscriber* subscriber : owners) deliver(*subscriber, event, now);
    if (event.mask & IN_IGNORED) {
      // The kernel dropped the watch (its folder is gone): no one holds it any more.
      for (Subscriber* subscriber : owners) subscriber->table.held.erase(event.wd);
      m_owners.erase(event.wd);
    }
  }

  void deliver(Subscriber& subscriber, const InotifyEvent& event, SteadyClock::time_point now) {
    subscriber.process(event, now);
    if (std::find(m_touched.begin(), m_touched.end(), &subscriber) == m_touched.end()) {
      m_touched.push_back(&subscriber);
    }
  }

  const int m_inotify;
  const int m_wake;

  // Owned by the reader thread.
  std::vector<std::unique_ptr<Subscriber>> m_subscribers;
  std::unordered_map<int, std::vector<Subscriber*>> m_owners;
  std::vector<Subscriber*> m_touched;

  std::mutex m_requests_mutex;
  std::deque<Request> m_requests;
  bool m_requests_closed = false;

  std::jthread m_reader;
};

int SharedWatches::add_watch(const std::string& dir, bool follow) {
  return m_hub.add_watch(m_owner, dir, follow);
}

void SharedWatches::remove_watch(int wd) { m_hub.release(m_owner, wd); }

// A burst's files reach the handler a few dozen at a time: the queued events of the same kind
// that follow `first` join it, in their order, so that the handler's cost for each notification
// is shared by many files.
constexpr std::size_t kMaxPathsPerEvent = 64;

void merge_following(WatchNotification& first, std::deque<WatchNotification>& queue) {
  auto* event = std::get_if<WatchEvent>(&first);
  if (!event) return;
  // What was seen of the files goes along only while every one of them has it.
  bool all_seen = event->seen.size() == event->paths.size();
  while (!queue.empty() && event->paths.size() < kMaxPathsPerEvent) {
    auto* next = std::get_if<WatchEvent>(&queue.front());
    if (!next || next->kind != event->kind ||
        event->paths.size() + next->paths.size() > kMaxPathsPerEvent) {
      break;
    }
    all_seen = all_seen && next->seen.size() == next->paths.size();
    for (auto& path : next->paths) event->paths.push_back(std::move(path));
    if (all_seen) event->seen.insert(event->seen.end(), next->seen.begin(), next->seen.end());
    queue.pop_front();
  }
  if (!all_seen) event->seen.clear();
}

}  // namespace

class FileWatcher::Impl {
 public:
  Impl(std::shared_ptr<Hub> hub, WatchHandler handler, const WatchRules& rules)
      : m_hub(std::move(hub)),
        m_handler(std::move(handler)),
        m_rules(rules),
        m_mailbox(std::make_shared<Mailbox>()) {}

  ~Impl() { stop(); }

  void start() {
    auto subscriber = std::make_unique<Subscriber>(*m_hub, m_mailbox, m_rules);
    m_subscriber = subscriber.get();
    m_filer = std::jthread(
        [this](std::stop_token stop) { guarded("filer", [&] { file_loop(stop); }); });
    m_hub->attach(std::move(subscriber));
  }

  Status watch_recursive(const std::string& path) {
    if (!m_subscriber) return fail(std::string(kStoppedText));
    return m_hub->add_root(*m_subscriber, path);
  }

  void stop() {
    m_filer.request_stop();
    if (m_subscriber) {
      m_hub->detach(*std::exchange(m_subscriber, nullptr));
    }
    if (m_filer.joinable()) m_filer.join();
  }

 private:
  void file_loop(std::stop_token stop) {
    while (true) {
      std::optional<WatchNotification> next;
      {
        std::unique_lock lock(m_mailbox->mutex);
        m_mailbox->ready.wait(lock, stop, [&] { return !m_mailbox->queue.empty(); });
        if (stop.stop_requested()) return;
        next = std::move(m_mailbox->queue.front());
        m_mailbox->queue.pop_front();
        merge_following(*next, m_mailbox->queue);
      }
      try {
        m_handler(*next, stop);
      } catch (const std::exception& e) {
        logger()->error("[watcher] handler failed: {}", e.what());
      }
    }
  }

  std::shared_ptr<Hub> m_hub;
  WatchHandler m_handler;
  const WatchRules& m_rules;
  std::shared_ptr<Mailbox> m_mailbox;
  Subscriber* m_subscriber = nullptr;  // owned by the hub's reader once attached
  std::jthread m_filer;
};

const WatchRules& no_watch_rules() {
  static const WatchRules none;
  return none;
}

Result<std::unique_ptr<FileWatcher>> FileWatcher::create(WatchHandler handler,
                                                         const WatchRules& rules) {
  auto hub = Hub::acquire();
  if (!hub) return fail(hub.error());
  auto impl = std::make_unique<Impl>(std::move(hub).value(), std::move(handler), rules);
  try {
    impl->start();
  } catch (const std::system_error& e) {
    return fail(system_error_text(e.code().value()));
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FileWatcher::~FileWatcher() = default;

Status FileWatcher::watch_recursive(const std::string& path) {
  return m_impl->watch_recursive(path);
}

void FileWatcher::stop() { m_impl->stop(); }

}  // namespace harbix::platform
