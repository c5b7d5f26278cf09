/*
 * Exercises WatcherManager on real folders with real inotify. Each test gets a fresh fixture: a
 * WatchEnvironment that records archive entries, app events and log lines, three temporary folders
 * (watched, target and an outside staging place), and a manager bound to the environment's
 * archive. Files are made to arrive by writing, copying, renaming or hard-linking, and the tests
 * then poll the recorded entries with eventually() rather than sleeping. Checks that something was
 * not filed run only after settle(), whose marker is filed after every earlier arrival, so a late
 * wrong filing would already show.
 */
#include "watcher/watcher_manager.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <future>

#include "core/system_error.h"
#include "watcher_support.h"

namespace harbix::watcher {
namespace {

using namespace harbix::testing;
namespace fs = std::filesystem;
using config::ClassifyStrategy;

// Watch tasks on real folders with real inotify.
class WatcherManagerTest : public ::testing::Test {
 protected:
  // Destroys the manager, and so every watcher, while the environment and the temporary folders
  // still exist, so no watcher thread touches them after they are gone.
  void TearDown() override { m_manager.reset(); }

  // Every task made here watches m_watch and files into m_target with the fourth field true; under
  // the default category_only strategy the tests expect files under a folder per type, such as
  // "PDF/doc.pdf".
  config::WatchTask task(std::string id, bool keep_original = false,
                         ClassifyStrategy strategy = ClassifyStrategy::category_only) {
    return {std::move(id), m_watch.path(), m_target.path(), true, keep_original, strategy};
  }

  // A failed ASSERT inside this void helper ends only the helper; the failure is still recorded,
  // but the calling test goes on.
  void start(config::WatchTask t) {
    const auto started = m_manager->start_task(std::move(t), m_env.app);
    ASSERT_TRUE(started.ok()) << started.error();
  }

  // The source must be spelled as the task records it, the task's watch_path joined with the
  // relative path, or entries_from never matches.
  bool wait_filed(const std::string& src) {
    return eventually([&] { return !m_env.entries_from(src).empty(); });
  }

  // Makes a marker arrive in `folder` (as a hard link, so it goes through the watcher's writer
  // check and comes after every file waiting for it) and waits until it is filed, under the
  // folder's name or under `alias` (another task's spelling of the folder).
  void settle(const std::string& folder, const std::string& alias = {}) {
    // The leading slash lets the same string be appended to the folder and, with substr(1), name
    // the outside source: with m_markers at 0 the source is "outside/marker-0.txt" and the marker
    // "folder/marker-0.txt". The counter keeps each marker unique, so an earlier marker's entry
    // never satisfies a later wait.
    const std::string name = "/marker-" + std::to_string(m_markers++) + ".txt";
    const std::string source = m_outside / name.substr(1);
    const std::string marker = folder + name;
    write_file(source, "marker");
    fs::create_hard_link(source, marker);
    // Removing the outside name leaves the marker as the file's only link.
    fs::remove(source);
    // With two tasks on one folder, whichever files the marker records it under its own spelling,
    // so either path counts.
    ASSERT_TRUE(eventually([&] {
      return !m_env.entries_from(marker).empty() ||
             (!alias.empty() && !m_env.entries_from(alias + name).empty());
    })) << "the marker was never filed";
  }

  WatchEnvironment m_env{real_fs(), real_clock()};  // first: outlives every watcher
  TempDir m_watch;
  TempDir m_target;
  TempDir m_outside;
  // Built once per test from the environment's archive; tests then add tasks with start_task.
  std::unique_ptr<WatcherManager> m_manager = std::make_unique<WatcherManager>(m_env.archive);
  int m_markers = 0;
};

// Under category_only the test expects one move, recorded with source "watch", one
// "file-classified" event with payload "null" and exactly one info line naming the source path.
TEST_F(WatcherManagerTest, CopiedInFileIsMovedRecordedLoggedAndAnnounced) {
  start(task("t"));
  write_file(m_outside / "photo.png", "pixels");
  fs::copy_file(m_outside / "photo.png", m_watch / "photo.png");

  ASSERT_TRUE(wait_filed(m_watch / "photo.png"));
  EXPECT_FALSE(exists(m_watch / "photo.png"));
  EXPECT_EQ(read_file(m_target / "图片/photo.png"), "pixels");
  const auto entries = m_env.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].dest, m_target / "图片/photo.png");
  EXPECT_EQ(entries[0].action, "move");
  EXPECT_EQ(entries[0].source, "watch");
  ASSERT_TRUE(m_env.wait_events(1));
  EXPECT_EQ(m_env.events.snapshot()[0], (platform::HeadlessApp::Event{"file-classified", "null"}));
  const auto logged = m_env.logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, spdlog::level::info);
  EXPECT_EQ(logged[0].text, "[watcher] 已归类: " + (m_watch / "photo.png"));
}

// A file renamed in under its final name and a file in folders made after the start are both
// filed; the folders themselves stay and produce no entries, hence exactly 2.
TEST_F(WatcherManagerTest, RenamedInAndNestedFilesAreFiledButFoldersAreNot) {
  start(task("t"));
  write_file(m_outside / "doc.pdf.part", "pdf");
  fs::rename(m_outside / "doc.pdf.part", m_watch / "doc.pdf");
  fs::create_directories(m_watch / "a/b/c");
  write_file(m_watch / "a/b/c/deep.txt", "deep");

  ASSERT_TRUE(wait_filed(m_watch / "doc.pdf"));
  ASSERT_TRUE(wait_filed(m_watch / "a/b/c/deep.txt"));
  EXPECT_EQ(read_file(m_target / "PDF/doc.pdf"), "pdf");
  EXPECT_EQ(read_file(m_target / "文本/deep.txt"), "deep");
  EXPECT_TRUE(fs::is_directory(m_watch / "a/b/c"));
  EXPECT_EQ(m_env.entries().size(), 2u);
}

// The moved-in tree is scanned for what it already holds and watched for what comes later; the
// file under the hidden ".git" stays, so the total is 3 entries.
TEST_F(WatcherManagerTest, FolderMovedInHasEveryFileFiledAndWhatArrivesLaterToo) {
  start(task("t"));
  write_file(m_outside / "tree/old.txt", "old");
  write_file(m_outside / "tree/a/b/deep.pdf", "deep");
  write_file(m_outside / "tree/.git/config", "private");
  fs::rename(m_outside / "tree", m_watch / "tree");
  ASSERT_TRUE(wait_filed(m_watch / "tree/old.txt"));
  ASSERT_TRUE(wait_filed(m_watch / "tree/a/b/deep.pdf"));
  write_file(m_watch / "tree/new.txt", "new");

  ASSERT_TRUE(wait_filed(m_watch / "tree/new.txt"));
  EXPECT_EQ(read_file(m_target / "文本/old.txt"), "old");
  EXPECT_EQ(read_file(m_target / "PDF/deep.pdf"), "deep");
  EXPECT_EQ(read_file(m_watch / "tree/.git/config"), "private");
  EXPECT_EQ(m_env.entries().size(), 3u);
}

// Two 1 MiB halves with a pause between; the expected size 2u << 20 is 2,097,152 bytes, and the
// settle before the checks makes sure no second, later filing is missed.
TEST_F(WatcherManagerTest, SlowWriterIsFiledWholeAndOnce) {
  start(task("t"));
  const std::string half(1 << 20, 'x');
  {
    std::ofstream out(m_watch / "slow.bin", std::ios::binary);
    out << half << std::flush;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer's pause
    out << half << std::flush;
  }
  ASSERT_TRUE(wait_filed(m_watch / "slow.bin"));
  settle(m_watch.path());
  EXPECT_EQ(fs::file_size(m_target / "其他/slow.bin"), 2u << 20);
  EXPECT_EQ(m_env.entries_from(m_watch / "slow.bin").size(), 1u);
}

TEST_F(WatcherManagerTest, KeepOriginalCopiesAndLeavesTheFile) {
  start(task("t", /*keep_original=*/true));
  write_file(m_watch / "song.mp3", "music");
  ASSERT_TRUE(wait_filed(m_watch / "song.mp3"));
  EXPECT_EQ(read_file(m_watch / "song.mp3"), "music");
  EXPECT_EQ(read_file(m_target / "音频/song.mp3"), "music");
  EXPECT_EQ(m_env.entries()[0].action, "copy");
}

// The parameter is keep_original; the instantiation below names the two runs "Kept" and "Moved".
class DedupTest : public WatcherManagerTest, public ::testing::WithParamInterface<bool> {};

// An identical file already in place is not filed again (the source goes unless kept); a
// different file of the same name gets the next free name.
TEST_P(DedupTest, IdenticalFileIsRecordedAsDedupAndADifferentOneGetsAFreeName) {
  const bool keep = GetParam();
  // These are written before the task starts, so both incoming names already collide when filed.
  write_file(m_target / "文本/same.txt", "same content");
  write_file(m_target / "文本/other.txt", "old content");
  start(task("t", keep));
  write_file(m_watch / "same.txt", "same content");
  write_file(m_watch / "other.txt", "new content");

  ASSERT_TRUE(wait_filed(m_watch / "same.txt"));
  ASSERT_TRUE(wait_filed(m_watch / "other.txt"));
  const auto same = m_env.entries_from(m_watch / "same.txt");
  EXPECT_EQ(same[0].action, "dedup");
  EXPECT_EQ(same[0].dest, m_target / "文本/same.txt");
  EXPECT_EQ(exists(m_watch / "same.txt"), keep);
  const auto other = m_env.entries_from(m_watch / "other.txt");
  EXPECT_EQ(other[0].action, keep ? "copy" : "move");
  // The free name puts "_1" before the extension; the old file keeps its content.
  EXPECT_EQ(other[0].dest, m_target / "文本/other_1.txt");
  EXPECT_EQ(read_file(m_target / "文本/other.txt"), "old content");
  EXPECT_EQ(read_file(m_target / "文本/other_1.txt"), "new content");
  // One event per filing, the dedup included.
  EXPECT_TRUE(m_env.wait_events(2));
}

INSTANTIATE_TEST_SUITE_P(KeepOriginal, DedupTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "Moved"; });

struct InsideCase {
  ClassifyStrategy strategy;
  bool keep_original;
};

// Indexes the names by the enumerator's integer value, so the array's order has to follow the
// enumerators' values; date_month with keep_original gives "date_month_kept".
std::string inside_case_name_of(const InsideCase& c) {
  static const char* const names[] = {"flat", "date_full", "date_month", "category_only",
                                      "date_category"};
  return std::string(names[static_cast<int>(c.strategy)]) + (c.keep_original ? "_kept" : "_moved");
}

// Lets googletest print a failing parameter by this name instead of as raw bytes.
void PrintTo(const InsideCase& c, std::ostream* os) { *os << inside_case_name_of(c); }

std::string inside_case_name(const ::testing::TestParamInfo<InsideCase>& info) {
  return inside_case_name_of(info.param);
}

class TargetInsideWatchedFolderTest : public WatcherManagerTest,
                                      public ::testing::WithParamInterface<InsideCase> {};

// The filed file is reported again from inside the target; it is left where it is: filed once,
// nothing deleted, no endless renaming.
TEST_P(TargetInsideWatchedFolderTest, EachFileIsFiledOnceAndNothingIsDeleted) {
  const auto [strategy, keep] = GetParam();
  // The target lies inside the watched folder, so each filed file appears again under the watched
  // tree.
  const std::string target = m_watch / "sorted";
  config::WatchTask t{"t", m_watch.path(), target, true, keep, strategy};
  start(t);
  write_file(m_watch / "in.txt", "arrived");

  ASSERT_TRUE(wait_filed(m_watch / "in.txt"));
  settle(m_watch.path());
  const auto entries = m_env.entries_from(m_watch / "in.txt");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(read_file(entries[0].dest), "arrived");
  // No entry has the filed copy as its source: the watcher did not pick it up again from inside
  // the target.
  EXPECT_TRUE(m_env.entries_from(entries[0].dest).empty()) << "the filed file was filed again";
  EXPECT_EQ(exists(m_watch / "in.txt"), keep);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(m_watch.path()))
    files += e.is_regular_file();
  // Moved: the file's copy and the marker's copy, 1 + 1 + 0 = 2. Kept: the original and its copy
  // for both the file and the marker, 2 + 1 + 1 = 4.
  EXPECT_EQ(files, (keep ? 2u : 1u) + 1u /* the marker */ + (keep ? 1u : 0u) /* its copy */);
}

INSTANTIATE_TEST_SUITE_P(Strategies, TargetInsideWatchedFolderTest,
                         ::testing::Values(InsideCase{ClassifyStrategy::flat, false},
                                           InsideCase{ClassifyStrategy::flat, true},
                                           InsideCase{ClassifyStrategy::date_full, false},
                                           InsideCase{ClassifyStrategy::date_full, true},
                                           InsideCase{ClassifyStrategy::date_month, false},
                                           InsideCase{ClassifyStrategy::date_month, true},
                                           InsideCase{ClassifyStrategy::category_only, false},
                                           InsideCase{ClassifyStrategy::category_only, true},
                                           InsideCase{ClassifyStrategy::date_category, false},
                                           InsideCase{ClassifyStrategy::date_category, true}),
                         inside_case_name);

// git's .git/, rsync's .~tmp~/ and the like: nothing in a hidden folder is filed, until the folder
// is renamed to a final name.
TEST_F(WatcherManagerTest, HiddenFolderIsLeftAloneUntilRenamedToAFinalName) {
  start(task("t"));
  write_file(m_watch / ".stage/sub/a.txt", "a");
  write_file(m_watch / ".stage/b.pdf", "b");
  write_file(m_watch / "sub/.git/HEAD", "ref");
  // After the marker is filed, the hidden folders' files would have been filed already if they
  // were going to be.
  settle(m_watch.path());
  EXPECT_EQ(m_env.entries().size(), 1u) << "only the marker";

  // The rename gives the folder a final name, and its waiting files are filed then.
  fs::rename(m_watch / ".stage", m_watch / "stage");
  ASSERT_TRUE(wait_filed(m_watch / "stage/sub/a.txt"));
  ASSERT_TRUE(wait_filed(m_watch / "stage/b.pdf"));
  EXPECT_EQ(read_file(m_watch / "sub/.git/HEAD"), "ref");
}

// aria2c keeps "NAME.aria2" beside a download while it is unfinished.
// However the control file came (before the task started, beside the file, in a folder moved in),
// the file beside it is filed only once it is gone.
TEST_F(WatcherManagerTest, FileBesideItsControlFileIsFiledOnceThatIsGone) {
  // Both exist before the task starts, so the watcher has to notice the control file without any
  // event for it.
  write_file(m_watch / "resumed.mkv", "half ");
  write_file(m_watch / "resumed.mkv.aria2", "control");
  start(task("t", false, ClassifyStrategy::flat));
  struct Case {
    const char* what;
    std::string file;
    std::function<void()> arrive;
  };
  const Case cases[] = {
      {"there before the start, the file written again after it", m_watch / "resumed.mkv",
       [&] { std::ofstream(m_watch / "resumed.mkv", std::ios::app) << "a film"; }},
      {"made beside the file", m_watch / "film.mkv",
       [&] {
         write_file(m_watch / "film.mkv.aria2", "control");
         write_file(m_watch / "film.mkv", "half a film");
       }},
      {"in a folder moved in", m_watch / "in/clip.mkv",
       [&] {
         write_file(m_outside / "in/clip.mkv", "half a clip");
         write_file(m_outside / "in/clip.mkv.aria2", "control");
         fs::rename(m_outside / "in", m_watch / "in");
       }},
  };
  for (const auto& c : cases) {
    // The settle proves the file was not filed while its control file was there.
    c.arrive();
    settle(m_watch.path());
    EXPECT_TRUE(m_env.entries_from(c.file).empty()) << c.what;

    // Only removing the control file lets the file beside it be filed.
    fs::remove(c.file + ".aria2");
    ASSERT_TRUE(wait_filed(c.file)) << c.what;
    EXPECT_TRUE(m_env.entries_from(c.file + ".aria2").empty()) << c.what;
  }
  // The file there before the start held "half " and had "a film" appended, giving "half a film".
  EXPECT_EQ(read_file(m_target / "resumed.mkv"), "half a film");
  EXPECT_EQ(read_file(m_target / "film.mkv"), "half a film");
  EXPECT_EQ(read_file(m_target / "clip.mkv"), "half a clip");
}

// The watched folder deleted and made again, or renamed away and back: the task says so, waits,
// and once the folder is there again files what came into it meanwhile and what comes later.
TEST_F(WatcherManagerTest, WatchedFolderThatGoesAndComesBackIsWatchedAgain) {
  struct Case {
    const char* what;
    bool by_rename;
  } cases[] = {{"deleted and made again", false}, {"renamed away and back", true}};
  // The status payload the task sends when its folder is missing; the cleared one follows once the
  // folder is back.
  const std::string missing = "{\"task_id\":\"t\",\"message\":\"监听目录不存在: " +
                              m_watch.path().string() + "\"}";
  const std::string cleared = R"({"task_id":"t","message":""})";
  start(task("t", false, ClassifyStrategy::flat));
  for (const auto& c : cases) {
    // Emptied per case, so each case checks only its own statuses.
    m_env.events.update([](auto& all) { all.clear(); });
    const std::string away = m_outside / "away";
    if (c.by_rename) {
      fs::rename(m_watch.path(), away);
    } else {
      fs::remove_all(m_watch.path());
    }
    // Waits until the last event is the missing status, so the folder comes back only after the
    // task has noticed it was gone.
    ASSERT_TRUE(m_env.events.wait_for([&](const auto& all) {
      return !all.empty() && all.back().payload == missing;
    })) << c.what;
    // The first three letters of the case keep the names apart: "del-meanwhile.txt" and
    // "ren-meanwhile.txt".
    const std::string meanwhile = std::string(c.what).substr(0, 3) + "-meanwhile.txt";
    if (c.by_rename) {
      write_file(away + "/" + meanwhile, "meanwhile");
      fs::rename(away, m_watch.path());
    } else {
      write_file(m_watch / meanwhile, "meanwhile");
    }
    ASSERT_TRUE(wait_filed(m_watch / meanwhile)) << c.what;
    write_file(m_watch / "later.txt", c.what);
    ASSERT_TRUE(wait_filed(m_watch / "later.txt")) << c.what;
    // The flat strategy files both cases' "later.txt" under the target's root; removing it keeps
    // the second case's copy from colliding with the first.
    fs::remove(m_target / "later.txt");
    std::vector<std::string> statuses;
    for (const auto& e : m_env.events.snapshot()) {
      if (e.name == "watch-task-status") statuses.push_back(e.payload);
    }
    // Exactly one missing status followed by one cleared status per case, with nothing repeated.
    EXPECT_EQ(statuses, (std::vector<std::string>{missing, cleared})) << c.what;
  }
  ASSERT_EQ(m_manager->running_tasks().size(), 1u);
  // The task still carries its original watch_path after both rounds.
  EXPECT_EQ(m_manager->running_tasks()[0].watch_path, m_watch.path());
  int gone = 0, back = 0;
  for (const auto& line : m_env.logged()) {
    gone += line.text == "[watcher] 监听目录不存在，等待它重新出现: " + m_watch.path().string();
    back += line.text == "[watcher] 监听目录已恢复，继续监听: " + m_watch.path().string();
  }
  // One line for the loss and one for the return in each of the two cases.
  EXPECT_EQ(gone, 2);
  EXPECT_EQ(back, 2);
}

TEST_F(WatcherManagerTest, StoppingATaskWhoseFolderIsMissingClearsItsCard) {
  start(task("t"));
  fs::remove_all(m_watch.path());
  ASSERT_TRUE(m_env.events.wait_for([&](const auto& all) { return !all.empty(); }));
  m_manager->stop_task("t");
  const auto events = m_env.events.snapshot();
  ASSERT_EQ(events.size(), 2u);
  // The first event is the missing status; stopping adds the cleared one, so the card for the task
  // does not keep showing the missing folder.
  EXPECT_EQ(events[1],
            (platform::HeadlessApp::Event{"watch-task-status", R"({"task_id":"t","message":""})"}));
  fs::create_directories(m_watch.path());
}

TEST_F(WatcherManagerTest, SymbolicLinkIsNotFiled) {
  // With keep_original a filing would copy the link's target; the checks show nothing was recorded
  // or copied and the link stays as it was.
  start(task("t", /*keep_original=*/true));
  write_file(m_outside / "id_rsa", "private key");
  fs::create_symlink(m_outside / "id_rsa", m_watch / "innocent.txt");
  settle(m_watch.path());
  EXPECT_TRUE(m_env.entries_from(m_watch / "innocent.txt").empty());
  EXPECT_FALSE(exists(m_target / "文本/innocent.txt"));
  EXPECT_TRUE(fs::is_symlink(m_watch / "innocent.txt"));
}

// Undo puts a file back into a folder that two tasks watch (one of them its parent, the other
// naming it through a link): neither files it again.
TEST_F(WatcherManagerTest, FileRestoredByUndoIntoOverlappingTasksStaysWhereUndoPutIt) {
  fs::create_directories(m_watch / "sub");
  fs::create_directory_symlink(m_watch / "sub", m_outside / "sub-link");
  // The outer task covers "sub" as part of its own folder; the inner one names the same folder
  // through the link.
  start(task("outer"));
  auto inner = task("inner");
  inner.watch_path = m_outside / "sub-link";
  start(inner);
  EXPECT_EQ(m_manager->running_tasks().back().watch_path, m_outside / "sub-link")
      << "the task as started";

  // Each task records the file under its own spelling of the folder; whichever comes first files it.
  const std::string path = m_watch / "sub/report.txt";
  const std::string through_link = m_outside / "sub-link/report.txt";
  // Collects filings under both spellings, since either task may have filed the file.
  const auto filings = [&] {
    auto all = m_env.entries_from(path);
    for (auto& e : m_env.entries_from(through_link)) all.push_back(e);
    return all;
  };
  write_file(path, "report");
  ASSERT_TRUE(eventually([&] { return !filings().empty(); }));
  // The alias is needed because the marker, too, may be filed by either task.
  settle(m_watch / "sub", m_outside / "sub-link");
  const auto filed = filings();
  ASSERT_EQ(filed.size(), 1u) << "filed by one task only";
  ASSERT_FALSE(exists(path));

  // Undo puts the file back at its original path, inside both tasks' folders.
  ASSERT_TRUE(archive::undo_archive(m_env.archive, filed[0].id).ok());
  ASSERT_TRUE(exists(path));
  // Both folders are settled so each task has had its chance to see the restored file before the
  // count is checked.
  settle(m_watch / "sub", m_outside / "sub-link");
  settle(m_watch.path());
  EXPECT_TRUE(exists(path));
  EXPECT_EQ(read_file(path), "report");
  EXPECT_EQ(filings().size(), 1u);
}

// Leaves only as many descriptors as are open now, for the scope.
class NoFreeDescriptor {
 public:
  // open answers the lowest free descriptor number, so setting the soft limit to that number
  // leaves no descriptor free: if 0 to 9 are open, open answers 10 and a limit of 10 allows only 0
  // to 9, all in use. Only rlim_cur is lowered.
  NoFreeDescriptor() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_old), 0);
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit low = m_old;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  }
  // Restores the old limits when the scope ends.
  ~NoFreeDescriptor() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &m_old), 0); }

 private:
  rlimit m_old{};
};

TEST_F(WatcherManagerTest, StartTaskFailuresAnswerTheirTextsAndChangeNothing) {
  {
    // No descriptor left for the first task's inotify instance: the answer says which limit.
    // A task started, fed a file (so it logs) and stopped first: the sanitizers have checked the
    // types involved by then (a first check needs descriptors of its own), and no instance is
    // left open.
    start(task("t"));
    write_file(m_watch / "warm-up.txt", "warm-up");
    ASSERT_TRUE(wait_filed(m_watch / "warm-up.txt"));
    m_manager->stop_task("t");
    // Declared outside the inner scope so the limit is restored before the result is checked.
    Status first;
    {
      NoFreeDescriptor none;
      first = m_manager->start_task(task("t"), m_env.app);
    }
    ASSERT_FALSE(first.ok());
    // The text carries the system's message for EMFILE and names RLIMIT_NOFILE.
    EXPECT_TRUE(first.error().starts_with("创建监听器失败: " + system_error_text(EMFILE) + "；"))
        << first.error();
    EXPECT_NE(first.error().find("RLIMIT_NOFILE"), std::string::npos) << first.error();
    EXPECT_TRUE(m_manager->running_tasks().empty());
  }
  start(task("t"));
  // A plain file, used below as a watch path that is not a folder.
  write_file(m_outside / "plain-file", "");

  auto missing = task("t");
  missing.watch_path = m_watch / "missing";
  // Each failed start must leave the running task "t" as it was.
  auto started = m_manager->start_task(missing, m_env.app);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "监听目录不存在: " + (m_watch / "missing"));

  auto file = task("t");
  file.watch_path = m_outside / "plain-file";
  started = m_manager->start_task(file, m_env.app);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "注册监听路径失败: " + system_error_text(ENOTDIR));

  {
    // Later tasks share the running one's instance: they need no descriptor of their own.
    NoFreeDescriptor none;
    // Succeeds even with no descriptor free, because the new watcher reuses the existing instance.
    started = m_manager->start_task(task("t"), m_env.app);
  }
  EXPECT_TRUE(started.ok()) << started.error();

  const auto running = m_manager->running_tasks();
  ASSERT_EQ(running.size(), 1u);
  // The failed starts replaced nothing: the running task is still the one started first.
  EXPECT_EQ(running[0], task("t"));
  write_file(m_watch / "still.txt", "watched");
  EXPECT_TRUE(wait_filed(m_watch / "still.txt")) << "the running watcher was disturbed";
}

TEST_F(WatcherManagerTest, StartingTheSameIdAgainReplacesItsTaskAndWatcher) {
  TempDir other;
  start(task("a"));
  start({"b", other.path(), m_target.path(), true, false, ClassifyStrategy::flat});
  start(task("a", /*keep_original=*/true));

  const auto running = m_manager->running_tasks();
  ASSERT_EQ(running.size(), 2u);
  // The replaced task moves to the end of the list, after "b".
  EXPECT_EQ(running[0].id, "b");
  EXPECT_EQ(running[1], task("a", true));

  write_file(m_watch / "once.txt", "x");
  ASSERT_TRUE(wait_filed(m_watch / "once.txt"));
  settle(m_watch.path());
  const auto entries = m_env.entries_from(m_watch / "once.txt");
  ASSERT_EQ(entries.size(), 1u) << "the replaced watcher still runs";
  // The replacement's keep_original is in effect: the single entry is a copy.
  EXPECT_EQ(entries[0].action, "copy");
}

TEST_F(WatcherManagerTest, NothingIsFiledAfterStopTask) {
  TempDir other;
  start(task("t"));
  start({"other", other.path(), m_target.path(), true, false, ClassifyStrategy::flat});
  m_manager->stop_task("t");
  // Stopping an id that was never started is tolerated and changes nothing.
  m_manager->stop_task("never-started");

  ASSERT_EQ(m_manager->running_tasks().size(), 1u);
  write_file(m_watch / "late.txt", "late");
  settle(other.path());  // the other task still files, and later than "late.txt" would have been
  EXPECT_EQ(read_file(m_watch / "late.txt"), "late");
  EXPECT_TRUE(m_env.entries_from(m_watch / "late.txt").empty());
}

// The main thread stops a task while its handler keeps announcing filings to it: the
// announcements only queue up (the main thread is busy stopping), so the stop finishes.
TEST_F(WatcherManagerTest, StoppingWhileTheHandlerAnnouncesFinishes) {
  // Events are queued to the main thread and only recorded in m_env.events when run_pending runs
  // them.
  m_env.app.set_event_listener([&](const platform::HeadlessApp::Event& e) {
    m_env.app.run_on_main([this, e] { m_env.events.update([&](auto& all) { all.push_back(e); }); });
  });
  start(task("t"));
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) write_file(m_watch / ("f" + std::to_string(i) + ".txt"), "x");
  ASSERT_TRUE(eventually([&] { return !m_env.app.events().empty(); }));

  // The stop runs on another thread; the test fails if it does not finish within kDeadline.
  auto stopped = std::async(std::launch::async, [&] { m_manager->stop_task("t"); });
  ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
  const auto filed = m_env.entries().size();
  // Every filing has announced its event by the time the stop returns.
  EXPECT_EQ(m_env.app.events().size(), filed);
  // Drains the queued announcements, so each filing's event is recorded exactly once.
  m_env.app.run_pending();
  EXPECT_EQ(m_env.events.snapshot().size(), filed);
  std::size_t left = 0;
  // Counts only the files left at the top of the watched folder; each file was either filed or
  // left untouched.
  for (const auto& e : fs::directory_iterator(m_watch.path())) left += e.is_regular_file();
  EXPECT_EQ(left + filed, static_cast<std::size_t>(kCount))
      << "every file is either filed or untouched";
}

}  // namespace
}  // namespace harbix::watcher
