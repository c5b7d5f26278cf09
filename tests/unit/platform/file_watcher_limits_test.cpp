// The watcher at the system's inotify limits: a lost event queue (it reports the loss and walks
// its trees again, so folders made while events were lost are watched afterwards) and running out
// of watches (the system's text, and a log line that names the setting to raise). Runs alone
// (RUN_SERIAL): each case shrinks a system-wide limit for a moment. The shrunken part runs in a
// child process, and the parent puts the limit back however the child ends, so a test killed
// part way never leaves the machine with a shrunken limit.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "core/log.h"
#include "core/system_error.h"
#include "platform/file_watcher.h"
#include "watch_support.h"

namespace harbix::platform {
namespace {

using namespace harbix::testing;

// One of the system's inotify limits, with the value it had before the test.
class Limit {
 public:
  explicit Limit(const char* file) : m_file(file), m_saved(current()) {}

  const char* file() const { return m_file; }
  const std::string& saved() const { return m_saved; }

  std::string current() const {
    char text[32] = {};
    const int fd = ::open(m_file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::string value(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
  }

  // Fails with the system's text when the value could not be written.
  Status set(const std::string& value) const {
    const int fd = ::open(m_file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(last_system_error_text());
    const std::string line = value + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const std::string text = written ? std::string() : last_system_error_text();
    ::close(fd);
    if (!written) return fail(text);
    return {};
  }

  bool restore() const { return set(m_saved).ok(); }

  // Why the limit cannot be changed here (writing back its own value tells), or nothing.
  std::optional<std::string> cannot_change() const {
    if (m_saved.empty()) return std::string("cannot read ") + m_file;
    if (auto written = set(m_saved); !written) {
      return std::string("cannot change ") + m_file + " (" + written.error() +
             "): needs root and a writable /proc/sys";
    }
    return std::nullopt;
  }

 private:
  const char* m_file;
  std::string m_saved;
};

const Limit kQueueLimit{"/proc/sys/fs/inotify/max_queued_events"};
const Limit kWatchLimit{"/proc/sys/fs/inotify/max_user_watches"};

// Runs `body` in a child process, its gtest checks included, and puts `limit` back in the parent
// once the child has ended, however it ended. `meanwhile(child)` runs in the parent while the
// child runs. Answers the child's wait status.
int run_guarded(const Limit& limit, const std::function<void()>& body,
                const std::function<void(pid_t)>& meanwhile = nullptr) {
  std::fflush(nullptr);  // or the child prints the parent's buffered output again
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << last_system_error_text();
    return -1;
  }
  if (child == 0) {
    int code = 2;
    try {
      body();
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  if (meanwhile) meanwhile(child);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(limit.restore()) << "could not put back " << limit.file();
  return status;
}

void expect_child_passed(int status) {
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's checks failed (see above)";
  }
}

struct Record {
  int overflows = 0;
  std::vector<std::string> paths;
};

void folders_made_while_events_were_lost_are_watched_again() {
  ASSERT_TRUE(kQueueLimit.set("16").ok()) << "cannot shrink " << kQueueLimit.file();
  Watched<Record> record;
  auto made = FileWatcher::create([&](const WatchNotification& n, std::stop_token) {
    record.update([&](Record& r) {
      if (const auto* e = std::get_if<WatchEvent>(&n)) {
        r.paths.insert(r.paths.end(), e->paths.begin(), e->paths.end());
      } else if (std::get<WatchError>(n).message.find("overflow") != std::string::npos) {
        ++r.overflows;
      }
    });
  });
  // The queue length is taken when the instance is made: restore it at once for everybody else.
  ASSERT_TRUE(kQueueLimit.restore());
  ASSERT_TRUE(made.ok()) << made.error();
  auto watcher = std::move(made).value();

  TempDir root;
  ASSERT_TRUE(watcher->watch_recursive(root.path()).ok());

  // A burst far beyond 16 queued events, with folders made in the middle of it.
  std::vector<std::string> folders;
  for (int round = 0; round < 20 && record.snapshot().overflows == 0; ++round) {
    for (int i = 0; i < 400; ++i) {
      if (i % 10 == 0) {
        folders.push_back(root / ("dir-" + std::to_string(round) + "-" + std::to_string(i)));
        std::filesystem::create_directories(folders.back() + "/inner");
      }
      write_file(root / ("f-" + std::to_string(round) + "-" + std::to_string(i)), "x");
    }
  }
  ASSERT_TRUE(record.wait_for([](const Record& r) { return r.overflows > 0; }))
      << "the queue never overflowed";

  // A marker can itself be lost while the small queue still overflows, so each try makes a new
  // one. Markers go a few at a time (each file is three events, the queue holds 16), and each is
  // reported only after the watcher's quiet second: a batch is given several seconds.
  auto reported_after_write = [&](const std::vector<std::string>& folders_to_check) {
    std::vector<std::string> missing = folders_to_check;
    for (int attempt = 0; attempt < 3 && !missing.empty(); ++attempt) {
      std::vector<std::string> paths;
      for (const auto& folder : missing) {
        paths.push_back(folder + "/after-" + std::to_string(attempt));
        write_file(paths.back(), "after");
      }
      (void)record.wait_for(
          [&](const Record& r) {
            return std::all_of(paths.begin(), paths.end(), [&](const std::string& p) {
              return std::find(r.paths.begin(), r.paths.end(), p) != r.paths.end();
            });
          },
          std::chrono::seconds(6));
      const Record seen = record.snapshot();
      std::vector<std::string> still;
      for (std::size_t i = 0; i < missing.size(); ++i)
        if (std::find(seen.paths.begin(), seen.paths.end(), paths[i]) == seen.paths.end())
          still.push_back(missing[i]);
      missing = std::move(still);
    }
    return missing;
  };
  ASSERT_TRUE(eventually([&] { return reported_after_write({root.path().string()}).empty(); }));

  // Every folder of the burst, and the folder inside it, reports a file written now.
  std::vector<std::string> all;
  for (const auto& folder : folders) {
    all.push_back(folder);
    all.push_back(folder + "/inner");
  }
  constexpr std::size_t kBatch = 4;
  for (std::size_t at = 0; at < all.size(); at += kBatch) {
    const std::vector<std::string> batch(all.begin() + at,
                                         all.begin() + std::min(all.size(), at + kBatch));
    for (const auto& folder : reported_after_write(batch))
      ADD_FAILURE() << folder << " is not watched";
  }
  watcher->stop();
}

TEST(FileWatcherOverflow, FoldersMadeWhileEventsWereLostAreWatchedAgain) {
  if (auto why = kQueueLimit.cannot_change()) GTEST_SKIP() << *why;
  expect_child_passed(
      run_guarded(kQueueLimit, folders_made_while_events_were_lost_are_watched_again));
  EXPECT_EQ(kQueueLimit.current(), kQueueLimit.saved());
}

void running_out_of_watches_fails_with_the_systems_text_and_explains_the_setting() {
  TempDir root;
  for (int i = 0; i < 8; ++i) std::filesystem::create_directories(root / ("d" + std::to_string(i)));
  auto made = FileWatcher::create([](const WatchNotification&, std::stop_token) {});
  ASSERT_TRUE(made.ok()) << made.error();
  auto watcher = std::move(made).value();

  std::ostringstream log;
  auto logger = harbix::log::get("watcher");
  logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  const auto level = logger->level();
  logger->set_level(spdlog::level::warn);
  // The limit counts every watch of the user, everybody else's too: keep the moment short.
  ASSERT_TRUE(kWatchLimit.set("3").ok()) << "cannot shrink " << kWatchLimit.file();
  const Status status = watcher->watch_recursive(root.path());
  ASSERT_TRUE(kWatchLimit.restore());
  logger->set_level(level);
  logger->sinks().pop_back();
  watcher->stop();

  ASSERT_FALSE(status.ok());
  // The system's text, then the limit and the setting that raises it, in the answer and the log.
  EXPECT_TRUE(status.error().starts_with("No space left on device (os error 28)；"))
      << status.error();
  EXPECT_NE(status.error().find("sysctl fs.inotify.max_user_watches="), std::string::npos)
      << status.error();
  EXPECT_NE(log.str().find("fs.inotify.max_user_watches"), std::string::npos) << log.str();
}

TEST(FileWatcherLimits, RunningOutOfWatchesFailsWithTheSystemsTextAndExplainsTheSetting) {
  if (auto why = kWatchLimit.cannot_change()) GTEST_SKIP() << *why;
  expect_child_passed(
      run_guarded(kWatchLimit,
                  running_out_of_watches_fails_with_the_systems_text_and_explains_the_setting));
  EXPECT_EQ(kWatchLimit.current(), kWatchLimit.saved());
}

// The guard itself: a child killed while the limit is shrunk leaves it as it was before.
TEST(FileWatcherLimits, ChildKilledWhileTheLimitIsShrunkLeavesItRestored) {
  if (auto why = kQueueLimit.cannot_change()) GTEST_SKIP() << *why;
  const std::string shrunk = kQueueLimit.saved() == "16" ? "17" : "16";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  std::string seen_while_shrunk;
  const int status = run_guarded(
      kQueueLimit,
      [&] {
        if (!kQueueLimit.set(shrunk)) ::_exit(3);
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        for (;;) ::pause();  // never restores by itself
      },
      [&](pid_t child) {
        ::close(ready[1]);
        char byte;
        if (::read(ready[0], &byte, 1) == 1) seen_while_shrunk = kQueueLimit.current();
        ::kill(child, SIGKILL);
      });
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not killed";
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(seen_while_shrunk, shrunk);
  EXPECT_EQ(kQueueLimit.current(), kQueueLimit.saved());
}

}  // namespace
}  // namespace harbix::platform
