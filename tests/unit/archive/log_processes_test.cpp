// Two processes on one data folder (the program and the command runner, say): one appends while
// the other rewrites the log, by its trims or by undo. Each side is a real process of its own
// with its own Archive over the same folder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_log.h"
#include "archive/archive_queries.h"
#include "archive/move_files.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::read_file;
using harbix::testing::write_file;

// Runs `work` in a child process and returns once the child has started it; wait() gives
// whether it exited cleanly.
class Child {
 public:
  explicit Child(const std::function<void()>& work) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    m_pid = ::fork();
    if (m_pid < 0) std::abort();
    if (m_pid == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      ::close(ready[1]);
      work();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
  }
  bool wait() {
    int status = 0;
    return ::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t m_pid = -1;
};

// A line of about 600 bytes: 2,000 of them pass the trim's threshold.
std::string long_src(const std::string& tag) { return "/src/" + tag + "/" + std::string(480, 'p'); }

void append_many(const std::string& data_dir, const std::string& tag, int count) {
  Archive archive(data_dir, real_fs(), real_clock());
  for (int i = 0; i < count; ++i)
    (void)append_archive_entry(archive, long_src(tag + "-" + std::to_string(i)), "/dest", "move",
                               "watch");
}

class LogBetweenProcesses : public ::testing::Test, public DataDirTest {
 protected:
  std::vector<ArchiveEntry> entries() { return read_archive_entries(log_path()); }
};

std::string full_log() {
  std::string full;
  for (int i = 0; i < static_cast<int>(kTrimKeepLines); ++i) {
    ArchiveEntry e;
    e.id = "old-" + std::to_string(i);
    e.src = long_src("old");
    e.dest = "/dest";
    e.action = "move";
    e.source = "zone";
    full += write_entry_line(e) + "\n";
  }
  return full;
}

// Both sides append onto a full log, and each cut (at every 500th line, whoever appended it)
// must carry the other side's lines appended meanwhile.
TEST_F(LogBetweenProcesses, TrimsKeepTheOtherProcessLines) {
  constexpr int kEach = 700;
  const std::string full = full_log();
  ASSERT_GE(full.size(), kTrimThresholdBytes);
  write_file(log_path(), full);

  Child child([&] { append_many(data_dir(), "child", kEach); });
  append_many(data_dir(), "parent", kEach);
  ASSERT_TRUE(child.wait());

  std::set<std::string> appended;
  for (const ArchiveEntry& e : entries()) {
    if (!e.src.starts_with("/src/old/")) appended.insert(e.src);
  }
  // Two cuts: at 2,500 lines and again 500 lines later.
  EXPECT_EQ(split_lines(read_file(log_path())).size(), kTrimKeepLines + 2 * kEach - 2 * kCutEvery);
  std::vector<std::string> lost;
  for (const char* tag : {"child", "parent"}) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = std::string(tag) + "-" + std::to_string(i);
      if (!appended.count(long_src(name))) lost.push_back(name);
    }
  }
  EXPECT_EQ(lost, std::vector<std::string>{});
}

// The lines another process appended count toward the next cut: here it brings the log to one
// line short of it, and this process's next append cuts, keeping those lines byte for byte.
TEST_F(LogBetweenProcesses, CutCountsTheOtherProcessLines) {
  write_file(log_path(), full_log());
  Archive mine(data_dir(), real_fs(), real_clock());
  const auto append_mine = [&](int i) {
    EXPECT_TRUE(
        append_archive_entry(mine, long_src("mine-" + std::to_string(i)), "/dest", "move", "zone")
            .ok());
  };
  for (int i = 0; i < 200; ++i) append_mine(i);
  Child child([&] { append_many(data_dir(), "child", kCutEvery - 200 - 1); });
  ASSERT_TRUE(child.wait());
  const std::string before = read_file(log_path());
  ASSERT_EQ(split_lines(before).size(), kTrimKeepLines + kCutEvery - 1) << "no cut yet";

  append_mine(200);
  const std::string after = read_file(log_path());
  const auto kept = split_lines(after);
  ASSERT_EQ(kept.size(), kTrimKeepLines);
  const auto old = split_lines(before);
  std::string expected;
  for (size_t i = old.size() - (kTrimKeepLines - 1); i < old.size(); ++i) {
    expected += old[i];
    expected += '\n';
  }
  EXPECT_TRUE(after.substr(0, expected.size()) == expected);
  const auto last = read_entry_line(kept.back());
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->src, long_src("mine-200"));
  EXPECT_NE(kept[kept.size() - 2].find(long_src("child-" + std::to_string(kCutEvery - 200 - 2))),
            std::string_view::npos);
}

// Whether process `pid` has a file open in `folder` other than `except`: during a cut, the
// log's new content before it takes the log's name.
bool has_other_file_open(pid_t pid, const std::string& folder,
                         const std::set<std::string>& except) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fds.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d)) {
    char target[4096];
    const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target);
    const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
    if (path.starts_with(folder + "/") && !except.count(path)) found = true;
  }
  ::closedir(d);
  return found;
}

// A process killed in the middle of a cut leaves the log whole, old or cut, and nothing beside
// it; the next append goes on from there.
TEST_F(LogBetweenProcesses, KillDuringACutLeavesAWholeLog) {
  write_file(log_path(), full_log());
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    append_many(data_dir(), "child", 1'000'000);
    ::_exit(0);
  }
  // The log's old file stays open for appends until the next append after a cut.
  const std::set<std::string> known{log_path(), log_path() + " (deleted)", archive().lock_path()};
  bool killed = false;
  int status = 0;
  for (;;) {
    if (has_other_file_open(child, data_dir(), known)) {
      ::kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (::waitpid(child, &status, WNOHANG) == child) break;
  }
  if (killed) ::waitpid(child, &status, 0);
  ASSERT_TRUE(killed) << "every append ended before a cut could be caught";

  EXPECT_EQ(harbix::testing::names_in(data_dir()),
            (std::vector<std::string>{"archive.log.jsonl", "archive.log.jsonl.lock"}));
  const std::string log = read_file(log_path());
  const auto lines = split_lines(log);
  EXPECT_GE(lines.size(), kTrimKeepLines);
  EXPECT_LE(lines.size(), kTrimKeepLines + kCutEvery);
  // Only the line being written when the kill came may be torn.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(read_entry_line(lines[i]).has_value()) << i;

  EXPECT_TRUE(append_archive_entry(archive(), long_src("after"), "/dest", "move", "zone").ok());
  const auto after = entries();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().src, long_src("after"));
}

// Undo in one process, appends in the other: no appended line and no undo mark is lost.
TEST_F(LogBetweenProcesses, UndoKeepsTheOtherProcessLines) {
  constexpr int kUndone = 40, kAppended = 600;
  std::string log;
  for (int i = 0; i < kUndone; ++i) {
    ArchiveEntry e;
    e.id = "u" + std::to_string(i);
    e.src = dir() / ("back/" + std::to_string(i));
    e.dest = dir() / ("archive/" + std::to_string(i));
    e.action = "move";
    e.source = "zone";
    write_file(e.dest, "x");
    log += write_entry_line(e) + "\n";
  }
  write_file(log_path(), log);

  Child child([&] { append_many(data_dir(), "child", kAppended); });
  for (int i = 0; i < kUndone; ++i)
    EXPECT_TRUE(undo_archive(archive(), "u" + std::to_string(i)).ok()) << i;
  ASSERT_TRUE(child.wait());

  const std::vector<ArchiveEntry> all = entries();
  EXPECT_EQ(split_lines(read_file(log_path())).size(), all.size()) << "every line is readable";
  size_t reverted = 0, appended = 0;
  for (const ArchiveEntry& e : all) {
    reverted += e.reverted;
    appended += e.src.starts_with("/src/child-");
  }
  EXPECT_EQ(reverted, static_cast<size_t>(kUndone));
  EXPECT_EQ(appended, static_cast<size_t>(kAppended));
}

// An undo whose file is copied back from another file system holds no lock meanwhile: the other
// process's filings go on during the copy (here the copy waits until they are all recorded),
// and the undo's rewrite afterwards keeps every one of them.
TEST_F(LogBetweenProcesses, AppendsGoOnWhileAnUndoCopiesItsFileBack) {
  if (!harbix::testing::shm_is_other_device(dir().path())) GTEST_SKIP() << "same device";
  constexpr int kFiled = 20;
  harbix::testing::TempDir shm("/dev/shm");
  ArchiveEntry e;
  e.id = "far";
  e.src = dir() / "back/far.bin";
  e.dest = shm / "far.bin";
  e.action = "move";
  e.source = "zone";
  write_file(e.dest, std::string(100000, 'f'));
  write_file(log_path(), write_entry_line(e) + "\n");

  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  harbix::testing::FaultFs held;
  bool all_recorded = false;
  held.before(harbix::testing::FaultFs::Op::copy_file, [&](const std::string&) {
    Child other([&] {
      append_many(data_dir(), "other", kFiled);
      (void)!::write(done[1], "d", 1);
    });
    pollfd ready{done[0], POLLIN, 0};
    all_recorded = ::poll(&ready, 1, 60'000) == 1;
    EXPECT_TRUE(other.wait());
  });
  Archive mine(data_dir(), held, real_clock());
  ASSERT_TRUE(undo_archive(mine, "far").ok());
  ::close(done[0]);
  ::close(done[1]);
  EXPECT_TRUE(all_recorded) << "the other process's appends waited for the copy";

  EXPECT_EQ(read_file(e.src), std::string(100000, 'f'));
  const std::vector<ArchiveEntry> all = entries();
  ASSERT_EQ(all.size(), static_cast<size_t>(kFiled + 1));
  EXPECT_EQ(all[0].id, "far");
  EXPECT_TRUE(all[0].reverted);
  for (int i = 0; i < kFiled; ++i)
    EXPECT_EQ(all[1 + i].src, long_src("other-" + std::to_string(i)));
}

// The lock file is looked up again once it has lost its name: a process that started later, on
// the data folder made anew, locks the file at the path, and so must this one.
TEST_F(LogBetweenProcesses, LockFileOfARemovedDataFolderIsMadeAgain) {
  EXPECT_TRUE(append_archive_entry(archive(), "/a", "/b", "move", "zone").ok());
  ASSERT_TRUE(harbix::testing::exists(archive().lock_path()));
  std::filesystem::remove_all(data_dir());
  EXPECT_TRUE(append_archive_entry(archive(), "/a", "/b", "move", "zone").ok());
  EXPECT_TRUE(harbix::testing::exists(archive().lock_path()));
  EXPECT_EQ(entries().size(), 1u);
}

// Another process that holds the log's lock until release(): a stopped or stuck command runner.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lock_path) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) std::abort();
    m_pid = ::fork();
    if (m_pid < 0) std::abort();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "r", 1);
      char c;
      (void)!::read(hold[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    m_hold = hold[1];
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    m_holding = c == 'r';
  }
  ~LockHolder() { release(); }
  bool holding() const { return m_holding; }
  void release() {
    if (m_hold < 0) return;
    ::close(m_hold);
    m_hold = -1;
    int status = 0;
    (void)::waitpid(m_pid, &status, 0);
  }

 private:
  pid_t m_pid = -1;
  int m_hold = -1;
  bool m_holding = false;
};

TEST_F(LogBetweenProcesses, LockWaitEndsAtItsLimitOrAtACancel) {
  std::filesystem::create_directories(data_dir());
  LockHolder holder(archive().lock_path());
  ASSERT_TRUE(holder.holding());
  LockFile lock(archive().lock_path());
  EXPECT_EQ(
      lock.lock(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), nullptr).code(),
      ETIMEDOUT);
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(lock.lock(std::chrono::steady_clock::time_point::max(), &cancelled).code(), ECANCELED);
  holder.release();
  EXPECT_TRUE(lock.lock(std::chrono::steady_clock::now() + std::chrono::seconds(30), nullptr).ok());
}

// A quit while another process keeps the lock: the file already placed is recorded all the
// same (a filing is either not done or done and recorded), without writing under the other's
// lock: the record waits aside in the data folder, and the next start adds it to the log.
TEST_F(LogBetweenProcesses, CancelledAppendUnderAForeignLockSetsTheRecordAsideForTheNextStart) {
  std::filesystem::create_directories(data_dir());
  const std::string src = dir() / "in/report.pdf";
  const std::string target = dir() / "target";
  write_file(src, "pdf");
  write_file(log_path(), "");
  LockHolder holder(archive().lock_path());
  ASSERT_TRUE(holder.holding());
  Result<MoveResult> result = fail("not run");
  std::thread drop(
      [&] { result = move_files(archive(), {src}, target, std::nullopt, std::nullopt); });
  // The rename comes before the append, which then waits for the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (harbix::testing::exists(src) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  archive().cancel();
  drop.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->success, std::vector<std::string>{src});
  EXPECT_EQ(read_file(target + "/report.pdf"), "pdf");
  EXPECT_EQ(read_file(log_path()), "") << "nothing is written under the other's lock";
  const auto names = harbix::testing::names_in(data_dir());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[1].starts_with("archive.log.jsonl.aside-")) << names[1];

  // A start while the other still holds the lock leaves the record aside for the next append.
  Archive next(data_dir(), real_fs(), real_clock());
  tidy_data_folder(next);
  EXPECT_EQ(read_file(log_path()), "");
  holder.release();
  tidy_data_folder(next);
  const auto all = entries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].src, src);
  EXPECT_EQ(all[0].dest, target + "/report.pdf");
  EXPECT_EQ(harbix::testing::names_in(data_dir()),
            (std::vector<std::string>{"archive.log.jsonl", "archive.log.jsonl.lock"}));
}

// Undo rewrites the log: without the other process's lock it would drop that one's lines, so a
// cancelled wait leaves the log and the files alone.
TEST_F(LogBetweenProcesses, UndoThatCannotHaveTheLockChangesNothing) {
  ArchiveEntry e;
  e.id = "u1";
  e.src = dir() / "back/a.txt";
  e.dest = dir() / "archive/a.txt";
  e.action = "move";
  e.source = "zone";
  write_file(e.dest, "x");
  const std::string log = write_entry_line(e) + "\n";
  write_file(log_path(), log);
  LockHolder holder(archive().lock_path());
  ASSERT_TRUE(holder.holding());
  archive().cancel();
  const Status undone = undo_archive(archive(), "u1");
  ASSERT_FALSE(undone.ok());
  EXPECT_TRUE(undone.error().starts_with("读日志失败: ")) << undone.error();
  EXPECT_EQ(read_file(log_path()), log);
  EXPECT_TRUE(harbix::testing::exists(e.dest));
  EXPECT_FALSE(harbix::testing::exists(e.src));
}

}  // namespace
}  // namespace harbix::archive
