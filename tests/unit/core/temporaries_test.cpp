// The clean-up of temporaries that killed processes left in a folder: only what no live process
// writes goes, and nothing but such temporaries is looked at.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/temporaries.h"
#include "test_support.h"

namespace harbix {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A process that lives until the object goes.
class Sleeper {
 public:
  Sleeper() {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Sleeper() {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid;
};

// The id of a process that has ended and been reaped.
pid_t gone_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string tmp(pid_t pid, const std::string& n) {
  return ".harbix-tmp-" + std::to_string(pid) + "-" + n;
}

TEST(StaleTemporaries, OnlyThoseOfNoLiveWriterGo) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const Sleeper live;
  const pid_t gone = gone_pid();
  struct Entry {
    std::string name;
    bool kept;
  };
  const std::vector<Entry> made = {
      {tmp(gone, "0"), false},
      {tmp(gone, "17"), false},
      {tmp(live.pid(), "0"), true},
      {tmp(::getpid(), "3"), true},
      {tmp(1, "0"), true},  // init: running since long before the file
      {"config.json", true},
      {"archive.log.jsonl", true},
      {"archive.log.jsonl.lock", true},
      {".harbix-tmp-", true},
      {".harbix-tmp-12", true},
      {".harbix-tmp-x-1", true},
      {".harbix-tmp--1", true},
      {".harbix-tmp-" + std::to_string(gone) + "-1.bak", true},
      {"harbix-tmp-" + std::to_string(gone) + "-1", true},
  };
  for (const Entry& e : made) write_file(dir / e.name, e.name);
  // Not regular files: left as they are, whatever their names.
  fs::create_directory(dir / tmp(gone, "2"));
  fs::create_symlink(dir / "config.json", dir / tmp(gone, "3"));

  EXPECT_EQ(remove_stale_temporaries(folder), 2u);
  std::vector<std::string> kept = {tmp(gone, "2"), tmp(gone, "3")};
  for (const Entry& e : made)
    if (e.kept) kept.push_back(e.name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder), kept);
  EXPECT_EQ(read_file(dir / "config.json"), "config.json");
  EXPECT_EQ(read_file(dir / "archive.log.jsonl"), "archive.log.jsonl");
  EXPECT_EQ(remove_stale_temporaries(dir / "missing"), 0u);
}

// A temporary made before its process id was given to a process running now (after a restart of
// the machine, say) is no temporary of that process's.
TEST(StaleTemporaries, OneMadeBeforeItsProcessIdWasTakenAgainGoes) {
  TempDir dir;
  write_file(dir / "made", "old");
  struct statx sx {};
  ASSERT_EQ(::statx(AT_FDCWD, (dir / "made").c_str(), 0, STATX_BTIME, &sx), 0);
  if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the file system keeps no birth times";
  // Well after the file was made, as the slack between the clocks asks.
  const auto made = std::chrono::system_clock::time_point(
      std::chrono::seconds(sx.stx_btime.tv_sec));
  while (std::chrono::system_clock::now() < made + std::chrono::milliseconds(3100))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const Sleeper later;
  fs::rename(dir / "made", dir / tmp(later.pid(), "5"));
  write_file(dir / tmp(later.pid(), "6"), "its own");
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
  EXPECT_EQ(names_in(dir.path().string()), std::vector<std::string>{tmp(later.pid(), "6")});
}

// A process that has ended but is not yet reaped writes nothing any more.
TEST(StaleTemporaries, AnUnreapedProcessWritesNothing) {
  TempDir dir;
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  // Ended once it can be waited for without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  write_file(dir / tmp(zombie, "0"), "left");
  EXPECT_EQ(remove_stale_temporaries(dir.path()), 1u);
  EXPECT_TRUE(names_in(dir.path().string()).empty());
  ::waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace harbix
