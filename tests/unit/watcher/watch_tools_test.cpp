// Watch tasks fed by the real tools that write into folders (rsync, cp, curl) and by the write
// sequences of browsers and office programs: only finished files are filed, once, whole and under
// their final names. Plus tasks named through a link, and many tasks at once.
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "recording_server.h"
#include "watcher/watcher_manager.h"
#include "watcher_support.h"

extern char** environ;

namespace harbix::watcher {
namespace {

using namespace harbix::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using config::ClassifyStrategy;

// Runs a program with its arguments (no shell) and answers its exit code, or -1.
int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char* tool) {
  return run({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"}) == 0;
}

std::string content_of(const std::string& name, int round) {
  return name + " round " + std::to_string(round) + " " +
         std::string(static_cast<std::size_t>(100 + round * 37), 'z');
}

class WatchToolsTest : public ::testing::Test {
 protected:
  void TearDown() override { m_manager.reset(); }

  void start(const std::string& watch_path, bool keep_original = false) {
    config::WatchTask t{"t",  watch_path,    m_target.path(),
                        true, keep_original, ClassifyStrategy::flat};
    const auto started = m_manager->start_task(std::move(t), m_env.app);
    ASSERT_TRUE(started.ok()) << started.error();
  }

  // Waits until `count` entries are recorded and then a little longer, so that a wrong extra
  // filing would show.
  std::vector<archive::ArchiveEntry> entries_once_settled(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return m_env.entries().size() >= count; }, 60s))
        << m_env.entries().size() << " of " << count << " filed";
    settle();
    return m_env.entries();
  }

  // A marker arrives as a hard link (a complete file at once) and is filed after everything
  // that waited before it.
  void settle() {
    const std::string source = m_outside / ("marker-" + std::to_string(m_markers));
    const std::string marker = m_watch / ("marker-" + std::to_string(m_markers++) + ".txt");
    write_file(source, "marker");
    fs::create_hard_link(source, marker);
    fs::remove(source);
    ASSERT_TRUE(eventually([&] { return !m_env.entries_from(marker).empty(); }))
        << "the marker was never filed";
  }

  // The entries that are not markers.
  static std::vector<archive::ArchiveEntry> without_markers(
      std::vector<archive::ArchiveEntry> all) {
    std::erase_if(all, [](const auto& e) {
      return fs::path(e.src).filename().string().starts_with("marker-");
    });
    return all;
  }

  WatchEnvironment m_env{real_fs(), real_clock()};
  TempDir m_watch;
  TempDir m_target;
  TempDir m_outside;
  std::unique_ptr<WatcherManager> m_manager = std::make_unique<WatcherManager>(m_env.archive);
  int m_markers = 0;
};

// rsync writes ".NAME.XXXXXX", closes it, sets its mode and times and only then renames it.
TEST_F(WatchToolsTest, RsyncOfATreeManyRoundsFilesEveryFileOnceWholeUnderItsName) {
  if (!have("rsync")) GTEST_SKIP() << "rsync is not installed (scripts/deps)";
  start(m_watch.path());
  constexpr int kRounds = 6, kFiles = 30;
  std::map<std::string, std::string> expected;  // final name -> content
  for (int round = 0; round < kRounds; ++round) {
    TempDir tree;
    for (int i = 0; i < kFiles; ++i) {
      const std::string rel = (i % 3 == 0 ? "sub/" : "") +
                              ("f" + std::to_string(round) + "_" + std::to_string(i)) +
                              (i % 2 ? ".docx" : ".txt");
      write_file(tree / rel, content_of(rel, round));
      expected[fs::path(rel).filename().string()] = content_of(rel, round);
    }
    ASSERT_EQ(run({"rsync", "-a", tree.path().string() + "/", m_watch.path().string() + "/"}), 0)
        << "rsync failed in round " << round;
  }
  const auto entries = without_markers(entries_once_settled(kRounds * kFiles));
  std::map<std::string, int> filed;
  for (const auto& e : entries) {
    const std::string name = fs::path(e.src).filename().string();
    EXPECT_FALSE(name.starts_with(".")) << "a temporary name was filed: " << e.src;
    ++filed[name];
    ASSERT_TRUE(expected.count(name)) << e.src;
    EXPECT_EQ(read_file(e.dest), expected[name]) << e.dest;
    EXPECT_EQ(fs::path(e.dest).filename().string(), name);
  }
  EXPECT_EQ(filed.size(), expected.size());
  for (const auto& [name, count] : filed) EXPECT_EQ(count, 1) << name;
}

TEST_F(WatchToolsTest, CpOfSeveralFilesFilesEachOnceWhole) {
  start(m_watch.path());
  std::vector<std::string> sources;
  for (int i = 0; i < 5; ++i) {
    sources.push_back(m_outside / ("c" + std::to_string(i) + ".pdf"));
    write_file(sources.back(), std::string(200'000 + i, static_cast<char>('a' + i)));
  }
  std::vector<std::string> argv{"cp"};
  argv.insert(argv.end(), sources.begin(), sources.end());
  argv.push_back(m_watch.path());
  ASSERT_EQ(run(argv), 0);
  const auto entries = without_markers(entries_once_settled(5));
  ASSERT_EQ(entries.size(), 5u);
  for (const auto& e : entries)
    EXPECT_EQ(read_file(e.dest), read_file(m_outside / fs::path(e.src).filename().string()));
}

// curl downloads to a ".part" name (slowly, in pieces) that is renamed when done.
TEST_F(WatchToolsTest, CurlToAPartNameRenamedWhenDoneFilesTheFinalNameOnly) {
  if (!have("curl")) GTEST_SKIP() << "curl is not installed (scripts/deps)";
  RecordingServer server;
  Route route;
  route.mode = Route::Mode::pieces;
  route.content_type = "application/octet-stream";
  std::string whole;
  for (int i = 0; i < 6; ++i) {
    route.pieces.push_back(std::string(50'000, static_cast<char>('0' + i)));
    whole += route.pieces.back();
  }
  route.pace = [](std::size_t) { std::this_thread::sleep_for(300ms); };
  server.route("/report.zip", route);
  start(m_watch.path());
  const std::string part = m_watch / "report.zip.part";
  ASSERT_EQ(run({"curl", "-sS", "--fail", "-o", part, server.base() + "/report.zip"}), 0);
  fs::rename(part, m_watch / "report.zip");

  const auto entries = without_markers(entries_once_settled(1));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, m_watch / "report.zip");
  EXPECT_EQ(read_file(entries[0].dest), whole);
}

// A browser makes an empty placeholder under the final name, writes "NAME.part" over a while and
// renames it over the placeholder.
TEST_F(WatchToolsTest, BrowserDownloadFilesOneWholeFileUnderItsFinalName) {
  start(m_watch.path());
  const std::string final_name = m_watch / "invoice.pdf";
  write_file(final_name, "");
  std::string whole;
  {
    std::ofstream part(final_name + ".part", std::ios::binary);
    for (int i = 0; i < 6; ++i) {
      const std::string piece(40'000, static_cast<char>('A' + i));
      part << piece << std::flush;
      whole += piece;
      std::this_thread::sleep_for(250ms);
    }
  }
  fs::rename(final_name + ".part", final_name);

  const auto entries = without_markers(entries_once_settled(1));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, final_name);
  EXPECT_EQ(entries[0].dest, m_target / "invoice.pdf");
  EXPECT_EQ(read_file(entries[0].dest), whole);
  EXPECT_FALSE(exists(m_target / "invoice_1.pdf"));
}

// The name rules, as the real programs leave their files next to a document.
TEST_F(WatchToolsTest, LockAndOwnerFilesBesideADocumentAreNeverFiled) {
  start(m_watch.path());
  const char* unfinished[] = {
      ".~lock.report.odt#",  "~$report.docx",      ".report.docx.swp", ".goutputstream-AB12CD",
      "film.mkv.crdownload", "page.html.download", "disk.iso.partial", "sub/.hidden.txt",
  };
  for (const char* name : unfinished) write_file(m_watch / name, "lock or partial");
  write_file(m_watch / "report.docx", "the document");
  const auto entries = without_markers(entries_once_settled(1));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, m_watch / "report.docx");
  for (const char* name : unfinished) EXPECT_TRUE(exists(m_watch / name)) << name;
}

// A task through a link, or spelled with "//" or "/./": what it records and logs is under its own
// spelling, so that the page can match the entries to the task.
TEST_F(WatchToolsTest, TaskSpelledThroughALinkRecordsAndLogsUnderItsSpelling) {
  fs::create_directories(m_watch / "real");
  fs::create_directory_symlink(m_watch / "real", m_outside / "link");
  struct Case {
    std::string spelling;
    std::string file;
    std::string src;
  } cases[] = {
      {m_outside / "link", "a.txt", m_outside / "link/a.txt"},
      {m_outside / "link/", "b.txt", m_outside / "link/b.txt"},
      {m_watch.path().string() + "//real/./", "c.txt", m_watch.path().string() + "//real/./c.txt"},
  };
  for (const auto& c : cases) {
    config::WatchTask t{"t", c.spelling, m_target.path(), true, false, ClassifyStrategy::flat};
    ASSERT_TRUE(m_manager->start_task(std::move(t), m_env.app).ok()) << c.spelling;
    write_file(m_watch / ("real/sub/" + c.file), c.file);
    const std::string src = c.src.substr(0, c.src.size() - c.file.size()) + "sub/" + c.file;
    ASSERT_TRUE(eventually([&] { return !m_env.entries_from(src).empty(); }))
        << c.spelling << ": " << (m_env.entries().empty() ? "" : m_env.entries().back().src);
    EXPECT_EQ(read_file(m_env.entries_from(src)[0].dest), c.file);
    // The line follows the entry.
    EXPECT_TRUE(eventually([&] {
      for (const auto& line : m_env.logged())
        if (line.text == "[watcher] 已归类: " + src) return true;
      return false;
    })) << src;
  }
}

// ---- many tasks ---------------------------------------------------------------------------------

constexpr int kManyTasks = 300;
constexpr const char* kManyTasksUser = "harbix-watch-test";
constexpr const char* kChildFlag = "HARBIX_MANY_TASKS_CHILD";

// Runs as a user of its own (below): every task starts, and each files its file.
TEST(ManyWatchTasks, Body) {
  if (!std::getenv(kChildFlag))
    GTEST_SKIP() << "runs inside ManyWatchTasks.AllStartAndFileAsAUserOfTheirOwn";
  WatchEnvironment env{real_fs(), real_clock()};
  TempDir root;
  TempDir target;
  auto manager = std::make_unique<WatcherManager>(env.archive);
  for (int i = 0; i < kManyTasks; ++i) {
    const std::string folder = root / ("in" + std::to_string(i));
    fs::create_directories(folder);
    config::WatchTask t{
        "t" + std::to_string(i), folder, target / ("out" + std::to_string(i)), true, false,
        ClassifyStrategy::flat};
    const auto started = manager->start_task(std::move(t), env.app);
    ASSERT_TRUE(started.ok()) << "task " << i << ": " << started.error();
  }
  for (int i = 0; i < kManyTasks; ++i)
    write_file(root / ("in" + std::to_string(i) + "/f.txt"), std::to_string(i));
  ASSERT_TRUE(eventually([&] { return env.entries().size() >= kManyTasks; }, 120s))
      << env.entries().size();
  std::set<std::string> sources;
  for (const auto& e : env.entries()) sources.insert(e.src);
  EXPECT_EQ(sources.size(), static_cast<std::size_t>(kManyTasks));
  for (int i = 0; i < kManyTasks; ++i) {
    EXPECT_EQ(read_file(target / ("out" + std::to_string(i) + "/f.txt")), std::to_string(i));
  }
  manager.reset();
}

// The body runs as its own user, so that the instances of the machine's root are not used up
// (each user may have only a few inotify instances).
TEST(ManyWatchTasks, AllStartAndFileAsAUserOfTheirOwn) {
  if (std::getenv(kChildFlag)) GTEST_SKIP() << "the child runs the body";
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    if (!::getpwnam(kManyTasksUser)) {
      ASSERT_EQ(run({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                     kManyTasksUser}),
                0)
          << "useradd failed";
    }
    argv = {"setpriv",      "--reuid",       kManyTasksUser, "--regid",
            kManyTasksUser, "--init-groups", "--reset-env"};
  }
  argv.push_back(std::string(self, static_cast<std::size_t>(n)));
  argv.push_back("--gtest_filter=ManyWatchTasks.Body");
  // The child's environment: the flag, and what the sanitizers were given.
  ::setenv(kChildFlag, "1", 1);
  std::vector<std::string> with_env{"env"};
  with_env.push_back(std::string(kChildFlag) + "=1");
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) with_env.push_back(std::string(name) + "=" + value);
  }
  if (::geteuid() == 0) {
    argv.insert(argv.begin() + 7, with_env.begin(), with_env.end());
  }
  const int code = run(argv);
  ::unsetenv(kChildFlag);
  EXPECT_EQ(code, 0) << "the tasks' run as " << (::geteuid() == 0 ? kManyTasksUser : "this user")
                     << " failed (see its output above)";
}

}  // namespace
}  // namespace harbix::watcher
