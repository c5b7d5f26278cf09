/*
 * Drives a FileWatcher on a temporary root and checks which paths it reports, with what kind and
 * what size, and in which situations. The fixture's start() creates the watcher with a callback
 * that handles each path of a WatchEvent. For each one it records the kind, the path and the
 * file's size at that moment into the shared Watched list m_seen, then it registers the root
 * recursively. Tests make changes, wait for a path with wait_seen, then call settle so that any
 * later reports have arrived before seen_for counts them. Files are staged in m_outside, a second
 * temp dir, so their writing is not itself seen, and are then moved, copied or linked in.
 */
#include "platform/file_watcher.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <thread>

#include "core/system_error.h"
#include "watch_support.h"

namespace fs = std::filesystem;

namespace harbix::platform {
namespace {

using namespace harbix::testing;
using harbix::testing::write_file;
using namespace std::chrono_literals;

// One reported path as the callback recorded it; tests compare its kind and size to check that a
// file was reported once and whole.
struct Seen {
  WatchEventKind kind;
  std::string path;
  std::uintmax_t size;  // of the file when it was reported
};

// Each test gets two fresh temp directories and its own watcher. TearDown stops a started watcher
// before the fixture's members are destroyed, since the callback writes into m_seen.
class FileWatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Tests that never call start() leave m_watcher null.
    if (m_watcher) m_watcher->stop();
  }

  void start() {
    // Every notification alternative other than WatchEvent is ignored. The size is read when the
    // report arrives, so a size check shows whether the file was whole at that time.
    auto made = FileWatcher::create([this](const WatchNotification& n, std::stop_token) {
      if (const auto* event = std::get_if<WatchEvent>(&n)) {
        for (const auto& path : event->paths) {
          std::error_code ec;
          // symlink_status does not follow links, so a link is recorded with size 0 rather than
          // its target's size; a file that vanishes between the two calls gets file_size's error
          // value, not 0.
          const auto size = fs::is_regular_file(fs::symlink_status(path, ec))
                                ? fs::file_size(path, ec)
                                : 0;
          // m_seen is written from the watcher's side while the test thread reads it, so it is
          // changed only through update.
          m_seen.update([&](auto& seen) { seen.push_back({event->kind, path, size}); });
        }
      }
    });
    // A fatal assertion in a helper only returns from start(); the test is still marked failed.
    ASSERT_TRUE(made.ok()) << made.error();
    m_watcher = std::move(made).value();
    // Folders made before this call, like "sub" in the first test, are watched from here on.
    const auto status = m_watcher->watch_recursive(m_root.path());
    ASSERT_TRUE(status.ok()) << status.error();
  }

  // Filters a copy of everything recorded so far by exact path, without waiting, so it is meant
  // for after wait_seen or settle.
  std::vector<Seen> seen_for(const std::string& path) {
    std::vector<Seen> out;
    for (const auto& s : m_seen.snapshot()) {
      if (s.path == path) out.push_back(s);
    }
    return out;
  }

  // Blocks until some record has exactly this path; returns false when wait_for reports that the
  // predicate never held.
  bool wait_seen(const std::string& path) {
    return m_seen.wait_for([&](const auto& seen) {
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path; });
    });
  }

  // Lets everything that happened so far be reported: a marker file is made and waited for.
  // Through a hard link the marker takes the slower writer check, so it also comes after every
  // created file that was waiting for that check.
  void settle(bool through_writer_check) {
    // Each marker gets a new number, so an earlier marker's report cannot satisfy this wait.
    const std::string marker = m_root / ("marker-" + std::to_string(m_markers++));
    if (through_writer_check) {
      // The source is written outside the root so only the link appears inside it, and it is
      // removed afterwards so the marker's inode keeps only its in-root name.
      write_file(m_outside / "marker-source", "m");
      fs::create_hard_link(m_outside / "marker-source", marker);
      fs::remove(m_outside / "marker-source");
    } else {
      write_file(marker, "m");
    }
    ASSERT_TRUE(wait_seen(marker)) << "the marker was never reported";
  }

  // Matches on dir plus a slash, so a sibling such as "a2" does not count for "a", and dir itself
  // does not match.
  bool seen_anything_under(const std::string& dir) {
    for (const auto& s : m_seen.snapshot()) {
      if (s.path.rfind(dir + "/", 0) == 0) return true;
    }
    return false;
  }

  // m_root is the watched tree; m_outside is where files are prepared so that writing them is not
  // reported.
  TempDir m_root;
  TempDir m_outside;
  Watched<std::vector<Seen>> m_seen;
  std::unique_ptr<FileWatcher> m_watcher;
  // Counter that makes each settle's marker name unique.
  int m_markers = 0;
};

// The copy is created and written in place, while the rename brings a finished file in whole. Both
// must be reported exactly once, the copy with all 17 bytes of "finished download".
TEST_F(FileWatcherTest, CopiedAndRenamedFilesAreReportedOnceWithTheirKind) {
  fs::create_directory(m_root / "sub");
  start();
  write_file(m_outside / "download.part", "finished download");

  fs::copy_file(m_outside / "download.part", m_root / "copied.txt");
  fs::rename(m_outside / "download.part", m_root / "sub/renamed.txt");

  ASSERT_TRUE(wait_seen(m_root / "copied.txt"));
  ASSERT_TRUE(wait_seen(m_root / "sub/renamed.txt"));
  // Without settling, a second report of either file could still be on its way when the counts are
  // taken.
  settle(true);
  const auto copied = seen_for(m_root / "copied.txt");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].kind, WatchEventKind::create);
  EXPECT_EQ(copied[0].size, 17u);
  const auto renamed = seen_for(m_root / "sub/renamed.txt");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].kind, WatchEventKind::rename_to);
}

TEST_F(FileWatcherTest, FilesWrittenRightAfterMkdirPAreReportedOnce) {
  start();
  // The file often lands before the new folders are watched: it must be found by their scan.
  std::vector<std::string> files;
  // Twenty nested trees, each written into the moment its folders exist.
  for (int i = 0; i < 20; ++i) {
    const std::string dir = m_root / ("a" + std::to_string(i) + "/b/c");
    fs::create_directories(dir);
    files.push_back(dir + "/f.txt");
    write_file(files.back(), "content " + std::to_string(i));
  }
  for (const auto& f : files) ASSERT_TRUE(wait_seen(f)) << f;
  settle(true);
  for (const auto& f : files) {
    const auto seen = seen_for(f);
    ASSERT_EQ(seen.size(), 1u) << f;
    EXPECT_EQ(seen[0].kind, WatchEventKind::create);
    EXPECT_GT(seen[0].size, 0u);
  }
  // The new folders themselves are reported as created too (the filing passes over them).
  EXPECT_EQ(seen_for(m_root / "a0/b").size(), 1u);
}

// A folder renamed in arrives with its contents already there, so the files inside must come from
// scanning it, reported as rename_to like the folder. The later write checks that the new
// subfolders are watched.
TEST_F(FileWatcherTest, FolderMovedInIsReportedWithEveryFileInItAndThenWatched) {
  start();
  fs::create_directories(m_outside / "tree/sub/deeper");
  write_file(m_outside / "tree/old.txt", "old");
  write_file(m_outside / "tree/sub/deeper/old2.txt", "old2");

  fs::rename(m_outside / "tree", m_root / "tree");
  ASSERT_TRUE(wait_seen(m_root / "tree"));
  // Indexing [0] relies on the wait_seen just above having succeeded.
  EXPECT_EQ(seen_for(m_root / "tree")[0].kind, WatchEventKind::rename_to);
  ASSERT_TRUE(wait_seen(m_root / "tree/old.txt"));
  ASSERT_TRUE(wait_seen(m_root / "tree/sub/deeper/old2.txt"));

  write_file(m_root / "tree/sub/deeper/new.txt", "new");
  ASSERT_TRUE(wait_seen(m_root / "tree/sub/deeper/new.txt"));
  settle(true);
  // Counted after settle, so a second report of a file coming from both the scan and an event
  // would show here.
  for (const std::string& f : {m_root / "tree/old.txt", m_root / "tree/sub/deeper/old2.txt"}) {
    const auto seen = seen_for(f);
    ASSERT_EQ(seen.size(), 1u) << f;
    EXPECT_EQ(seen[0].kind, WatchEventKind::rename_to) << f;
    EXPECT_GT(seen[0].size, 0u) << f;
  }
}

// After a rename inside the root, a new file in the moved tree must be reported under "b", and
// nothing under the old name "a".
TEST_F(FileWatcherTest, FolderRenamedWithinTheTreeReportsUnderItsNewName) {
  fs::create_directories(m_root / "a/deep");
  start();
  fs::rename(m_root / "a", m_root / "b");
  ASSERT_TRUE(wait_seen(m_root / "b"));

  write_file(m_root / "b/deep/x.txt", "x");
  ASSERT_TRUE(wait_seen(m_root / "b/deep/x.txt"));
  EXPECT_FALSE(seen_anything_under(m_root / "a"));
}

// After the move out, writes in the tree must produce no report under either name; settle gives
// any such reports time to arrive.
TEST_F(FileWatcherTest, FolderMovedOutIsNoLongerWatched) {
  fs::create_directories(m_root / "leaving/inner");
  start();
  fs::rename(m_root / "leaving", m_outside / "left");
  write_file(m_outside / "left/x.txt", "x");
  write_file(m_outside / "left/inner/y.txt", "y");
  settle(true);
  EXPECT_FALSE(seen_anything_under(m_root / "leaving"));
  EXPECT_FALSE(seen_anything_under(m_outside / "left"));
}

// The parameter is the writer's pause, in ms, between the two halves.
class SlowWriterTest : public FileWatcherTest, public ::testing::WithParamInterface<int> {};

// Written in two halves with a pause, the file is reported once, whole, after it is closed.
TEST_P(SlowWriterTest, IsReportedWholeOnceAfterClose) {
  start();
  // 1 MiB; the two halves make 2 MiB, which is the 2u << 20 checked below.
  const std::string half(1 << 20, 'x');
  const std::string path = m_root / "slow.bin";
  {
    // The stream closes at the end of this block, and that close is what may let the file count as
    // complete.
    std::ofstream out(path, std::ios::binary);
    out << half << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));  // the writer's pause
    out << half << std::flush;
  }
  ASSERT_TRUE(wait_seen(path));
  settle(true);
  const auto seen = seen_for(path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size, 2u << 20);
}

// 500 ms stays within the writer check's delay; 1500 ms makes the check find the file open.
INSTANTIATE_TEST_SUITE_P(Pauses, SlowWriterTest, ::testing::Values(500, 1500));

// A descriptor kept open for writing must hold the report back even past the writer check that
// settle waits for; the close then lets it through with its 3 bytes.
TEST_F(FileWatcherTest, FileHeldOpenForWritingWaitsForItsClose) {
  start();
  const std::string held = m_root / "held.log";
  // A raw descriptor stays open until the explicit close below, unlike a stream closed by its
  // scope.
  const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  settle(true);  // well past the writer check of held.log
  EXPECT_TRUE(seen_for(held).empty());

  ::close(fd);
  ASSERT_TRUE(wait_seen(held));
  EXPECT_EQ(seen_for(held)[0].size, 3u);
}

// Two descriptors write one file: closing the first does not make the file complete.
TEST_F(FileWatcherTest, FileStillOpenForWritingElsewhereWaitsAtTheFirstClose) {
  start();
  const std::string path = m_root / "two-writers.log";
  const int first = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(first, 0);
  // O_APPEND makes the second descriptor's bytes land after "abc" although it opened at offset 0,
  // so the file ends with 6 bytes.
  const int second = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(second, 0);
  ASSERT_EQ(::write(first, "abc", 3), 3);
  ::close(first);
  settle(true);  // past the writer check after the close
  EXPECT_TRUE(seen_for(path).empty());

  ASSERT_EQ(::write(second, "def", 3), 3);
  ::close(second);
  ASSERT_TRUE(wait_seen(path));
  settle(true);
  const auto seen = seen_for(path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size, 6u);
}

// Takes CAP_LEASE out of this thread's effective capabilities, so the watcher's threads started
// meanwhile cannot take a lease on another user's file; puts it back at the end.
class WithoutLeaseCapability {
 public:
  // Version 3 uses two data structs, one per 32 capability bits; CAP_LEASE is below 32, so only
  // m_data[0] is touched. If capget fails nothing changes and dropped() stays false.
  WithoutLeaseCapability() {
    if (::syscall(SYS_capget, &m_header, m_data) != 0) return;
    // Remembered so that the destructor restores only a capability that was actually held.
    m_had = m_data[0].effective & (1u << CAP_LEASE);
    // Permitted and inheritable sets are kept as they were; only the effective bit is cleared,
    // which a thread may do to itself without privilege.
    __user_cap_data_struct changed[2] = {m_data[0], m_data[1]};
    changed[0].effective &= ~(1u << CAP_LEASE);
    // dropped() is true whenever capset succeeds, even if the bit was not set to begin with.
    m_dropped = ::syscall(SYS_capset, &m_header, changed) == 0;
  }
  ~WithoutLeaseCapability() {
    // Restores the whole saved set; skipped when the bit was never held, since clearing it changed
    // nothing.
    if (m_dropped && m_had) ::syscall(SYS_capset, &m_header, m_data);
  }
  WithoutLeaseCapability(const WithoutLeaseCapability&) = delete;
  WithoutLeaseCapability& operator=(const WithoutLeaseCapability&) = delete;
  bool dropped() const { return m_dropped; }

 private:
  // A pid of 0 makes capget and capset act on the calling thread only.
  __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct m_data[2] = {};
  bool m_had = false;
  bool m_dropped = false;
};

// A file of another user cannot be checked for writers: it is filed only once it has stopped
// changing for a while, and a further write starts that wait again.
TEST_F(FileWatcherTest, FileThatCannotBeCheckedForWritersWaitsUntilItStopsChanging) {
  WithoutLeaseCapability no_lease;
  if (!no_lease.dropped()) GTEST_SKIP() << "cannot change this thread's capabilities";
  start();
  const std::string path = m_root / "others.log";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Handing a file to another owner needs privilege; without it the test is skipped rather than
  // failed.
  if (::fchown(fd, 65534, 65534) != 0) {
    ::close(fd);
    GTEST_SKIP() << "cannot give a file to another user: " << system_error_text(errno);
  }
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  // One second after the close, the file must still be held back because it cannot be checked and
  // it has not stopped changing for long enough.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(seen_for(path).empty()) << "filed while it could still be written";

  {
    // Appends 5 bytes, 8 in all, and closes again when the block ends.
    std::ofstream out(path, std::ios::app);
    out << "defgh";
  }
  // Past the wait that began at the first close: the second close began it again.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(seen_for(path).empty())
      << "the write after the first close did not start the wait again";

  ASSERT_TRUE(wait_seen(path));
  const auto seen = seen_for(path);
  ASSERT_EQ(seen.size(), 1u);
  // 3 + 5 bytes: the single report came after the second write, not with the first 3.
  EXPECT_EQ(seen[0].size, 8u);
}

// A link made from a closed file is reported once its writer check finds no writer, and it counts
// as create.
TEST_F(FileWatcherTest, HardLinkThatNoOneWritesIsReportedAfterTheWriterCheck) {
  start();
  write_file(m_outside / "original", "linked");
  fs::create_hard_link(m_outside / "original", m_root / "link");
  ASSERT_TRUE(wait_seen(m_root / "link"));
  EXPECT_EQ(seen_for(m_root / "link")[0].kind, WatchEventKind::create);
}

// Links to a file and to folders outside the root, made before and after start, must not be
// reported, nor may writes in their targets be reported under the link names.
TEST_F(FileWatcherTest, SymbolicLinksAreNeitherReportedNorFollowed) {
  fs::create_directories(m_outside / "private-before");
  fs::create_directory_symlink(m_outside / "private-before", m_root / "link-before");
  start();
  write_file(m_outside / "secret.txt", "secret");
  fs::create_directories(m_outside / "private-after");
  fs::create_symlink(m_outside / "secret.txt", m_root / "link-file");
  fs::create_directory_symlink(m_outside / "private-after", m_root / "link-after");
  write_file(m_outside / "private-before/a.txt", "a");
  write_file(m_outside / "private-after/b.txt", "b");
  settle(true);
  for (std::string name : {"link-file", "link-before", "link-after"}) {
    EXPECT_TRUE(seen_for(m_root / name).empty()) << name;
    EXPECT_FALSE(seen_anything_under(m_root / name)) << name;
  }
}

// Appending, changing the mode and moving the mtime of a file that existed before start must
// report nothing; a plain marker is enough to let anything pending arrive.
TEST_F(FileWatcherTest, ChangingAnExistingFileReportsNothing) {
  write_file(m_root / "existing.txt", "before");
  start();
  {
    std::ofstream out(m_root / "existing.txt", std::ios::app);
    out << " and after";
  }
  fs::permissions(m_root / "existing.txt", fs::perms::owner_read);
  fs::last_write_time(m_root / "existing.txt", fs::file_time_type::clock::now() - 1h);
  settle(false);
  EXPECT_TRUE(seen_for(m_root / "existing.txt").empty());
}

// Each registration error must be exactly the system text for its errno: ENOENT for a missing
// path, ENOTDIR for a plain file.
TEST_F(FileWatcherTest, RegistrationFailuresCarryTheSystemText) {
  auto made = FileWatcher::create([](const WatchNotification&, std::stop_token) {});
  ASSERT_TRUE(made.ok());
  write_file(m_root / "plain-file", "");
  struct Case {
    std::string path;
    int error;
  } cases[] = {{m_root / "missing", ENOENT}, {m_root / "plain-file", ENOTDIR}};
  for (const auto& c : cases) {
    const auto status = (*made)->watch_recursive(c.path);
    ASSERT_FALSE(status.ok()) << c.path;
    EXPECT_EQ(status.error(), system_error_text(c.error));
  }
}

// The reader thread does the watching: once it has ended, a registration fails instead of waiting.
TEST_F(FileWatcherTest, RegistrationAfterStopFailsAtOnce) {
  auto made = FileWatcher::create([](const WatchNotification&, std::stop_token) {});
  ASSERT_TRUE(made.ok());
  (*made)->stop();
  // Run on another thread, so a registration that never returned shows up as a missed kDeadline
  // instead of a hung test.
  auto registered = std::async(std::launch::async,
                               [&] { return (*made)->watch_recursive(m_root.path()); });
  ASSERT_EQ(registered.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(registered.get().ok());
}

// The handler blocks until stop is requested. stop must wake it through its stop_token and return,
// and the events of the other files still queued are not delivered.
TEST_F(FileWatcherTest, StopLetsTheBusyHandlerSeeTheRequestAndJoins) {
  Watched<int> calls;
  Watched<bool> saw_stop;
  auto made = FileWatcher::create([&](const WatchNotification& n, std::stop_token stop) {
    if (!std::holds_alternative<WatchEvent>(n)) return;
    calls.update([](int& c) { ++c; });
    // A long filing: runs until the watcher is stopped.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The stop_token overload of wait returns once stop is requested, since this predicate never
    // becomes true.
    cv.wait(lock, stop, [] { return false; });
    saw_stop.update([&](bool& s) { s = stop.stop_requested(); });
  });
  ASSERT_TRUE(made.ok());
  auto watcher = std::move(made).value();
  ASSERT_TRUE(watcher->watch_recursive(m_root.path()).ok());
  for (int i = 0; i < 5; ++i) write_file(m_root / ("f" + std::to_string(i)), "x");
  // Five files are written but only the first call is awaited; the handler is then stuck inside
  // it.
  ASSERT_TRUE(calls.wait_for([](int c) { return c == 1; }));

  // Run on another thread so that a stop which never joined fails the deadline check instead of
  // hanging.
  auto stopped = std::async(std::launch::async, [&] { watcher->stop(); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(saw_stop.snapshot());
  EXPECT_EQ(calls.snapshot(), 1);  // what was still queued is dropped
}

}  // namespace
}  // namespace harbix::platform
