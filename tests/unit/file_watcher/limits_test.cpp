// The watcher at the system's inotify limits: a lost event queue (it reports the loss and walks
// its trees again, so folders made while events were lost are watched afterwards) and running out
// of watches (the system's text, and a log line that names the setting to raise). Runs alone
// (RUN_SERIAL): each case shrinks a system-wide limit for a moment.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "core/log.h"
#include "platform/file_watcher.h"
#include "watch_support.h"

namespace harbix::platform {
namespace {

using namespace harbix::testing;

constexpr const char* kQueueLimit = "/proc/sys/fs/inotify/max_queued_events";
constexpr const char* kWatchLimit = "/proc/sys/fs/inotify/max_user_watches";

std::string read_limit(const char* file = kQueueLimit) {
  std::ifstream in(file);
  std::string value;
  in >> value;
  return value;
}

bool write_limit(const std::string& value, const char* file = kQueueLimit) {
  std::ofstream out(file);
  out << value << "\n";
  out.flush();
  return static_cast<bool>(out);
}

struct Record {
  int overflows = 0;
  std::vector<std::string> paths;
};

TEST(FileWatcherOverflow, FoldersMadeWhileEventsWereLostAreWatchedAgain) {
  const std::string saved = read_limit();
  if (saved.empty() || !write_limit("16")) GTEST_SKIP() << "cannot change " << kQueueLimit;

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
  ASSERT_TRUE(write_limit(saved));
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

  // A marker can itself be lost while the small queue still overflows, so each try makes a new one.
  auto reported_after_write = [&](const std::string& folder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string path = folder + "/after-" + std::to_string(attempt);
      write_file(path, "after");
      if (record.wait_for(
              [&](const Record& r) {
                return std::find(r.paths.begin(), r.paths.end(), path) != r.paths.end();
              },
              std::chrono::seconds(2)))
        return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually([&] { return reported_after_write(root.path()); }));

  // Every folder of the burst, and the folder inside it, reports a file written now. One file at
  // a time, so the small queue does not overflow again.
  for (const auto& folder : folders) {
    EXPECT_TRUE(reported_after_write(folder)) << folder << " is not watched";
    EXPECT_TRUE(reported_after_write(folder + "/inner")) << folder << "/inner is not watched";
  }
  watcher->stop();
}

TEST(FileWatcherLimits, RunningOutOfWatchesFailsWithTheSystemsTextAndExplainsTheSetting) {
  TempDir root;
  for (int i = 0; i < 8; ++i) std::filesystem::create_directories(root / ("d" + std::to_string(i)));
  auto made = FileWatcher::create([](const WatchNotification&, std::stop_token) {});
  ASSERT_TRUE(made.ok()) << made.error();
  auto watcher = std::move(made).value();

  const std::string saved = read_limit(kWatchLimit);
  if (saved.empty() || !write_limit("3", kWatchLimit)) GTEST_SKIP() << "cannot change " << kWatchLimit;

  std::ostringstream log;
  auto logger = harbix::log::get("watcher");
  logger->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
  const auto level = logger->level();
  logger->set_level(spdlog::level::warn);
  const Status status = watcher->watch_recursive(root.path());
  ASSERT_TRUE(write_limit(saved, kWatchLimit));
  logger->set_level(level);
  logger->sinks().pop_back();
  watcher->stop();

  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No space left on device (os error 28)");
  EXPECT_NE(log.str().find("fs.inotify.max_user_watches"), std::string::npos) << log.str();
}

}  // namespace
}  // namespace harbix::platform
