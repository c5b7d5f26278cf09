#include "watcher/watch_handler.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/system_error.h"
#include "watcher/recent_events.h"
#include "watcher_support.h"

namespace harbix::watcher {
namespace {

using namespace harbix::testing;
using namespace std::chrono_literals;
using config::ClassifyStrategy;
using platform::WatchEvent;
using platform::WatchEventKind;

// The handler called directly, with a clock that moves only when told and a file system that can
// fail chosen calls.
class WatchHandlerTest : public ::testing::Test {
 protected:
  std::unique_ptr<WatchHandlerState> make_state(
      bool keep_original, ClassifyStrategy strategy = ClassifyStrategy::category_only) {
    config::WatchTask task{"t", m_watch.path(), m_target.path(), true, keep_original, strategy};
    return std::make_unique<WatchHandlerState>(m_env.app, task, m_env.archive);
  }

  void notify(WatchHandlerState& state, const std::string& path,
              WatchEventKind kind = WatchEventKind::create) {
    on_watch_event(state, WatchEvent{kind, {path}});
  }

  std::vector<LoggedLine> warnings() {
    std::vector<LoggedLine> out;
    for (auto& l : m_env.logged()) {
      if (l.level == spdlog::level::warn) out.push_back(l);
    }
    return out;
  }

  ManualClock m_clock{std::chrono::system_clock::now()};
  FaultFs m_fs;
  WatchEnvironment m_env{m_fs, m_clock};
  TempDir m_watch;
  TempDir m_target;
};

TEST_F(WatchHandlerTest, RepeatWithinTwoSecondsIsSkippedAndDoesNotExtendTheWindow) {
  auto state = make_state(/*keep_original=*/true);  // the file stays, so it can be reported again
  const std::string path = m_watch / "a.txt";
  write_file(path, "content");

  notify(*state, path);
  ASSERT_EQ(m_env.entries().size(), 1u);
  EXPECT_EQ(m_env.entries()[0].action, "copy");

  m_clock.advance(1500ms);
  notify(*state, path);
  EXPECT_EQ(m_env.entries().size(), 1u) << "a repeat 1.5 s later is skipped";

  m_clock.advance(1000ms);  // 2.5 s after the accepted one, 1 s after the skipped one
  notify(*state, path);
  ASSERT_EQ(m_env.entries().size(), 2u);
  EXPECT_EQ(m_env.entries()[1].action, "dedup");  // the copy made first is identical
  EXPECT_EQ(m_env.events.snapshot().size(), 2u);
}

TEST(RecentEvents, PruneDropsPathsAcceptedThirtySecondsAgoOrMore) {
  const auto now = std::chrono::steady_clock::time_point{} + 1h;
  RecentEvents recent;
  // Stored out of time order, and one path stored twice (its older time must not count).
  recent.store("later", now + 5s);
  recent.store("29s", now - 29s);
  recent.store("45s", now - 45s);
  recent.store("again", now - 40s);
  recent.store("30s", now - 30s);
  recent.store("29.9s", now - 29900ms);
  recent.store("again", now - 10s);
  prune_recent_events(recent, now);
  EXPECT_EQ(recent.size(), 4u);
  for (const char* kept : {"29s", "29.9s", "later", "again"})
    EXPECT_TRUE(recent.find(kept)) << kept;
  EXPECT_EQ(recent.find("again")->at, now - 10s);

  // Accepting a path prunes too.
  RecentEvents more;
  const FileInfo file{.type = FileInfo::Type::regular, .size = 3, .device = 1, .inode = 2};
  more.store("old", now - 30s);
  EXPECT_TRUE(accept_recent_event(more, "new", file, now));
  EXPECT_EQ(more.size(), 1u);
  EXPECT_FALSE(accept_recent_event(more, "new", file, now + 1999ms));
  EXPECT_TRUE(accept_recent_event(more, "new", file, now + 2s));
}

// Within the 2 s, only the file that was accepted is a repeat: not a new file under the name,
// nor one that the system gave the freed inode number of the first (a new version shows in its
// times).
TEST(RecentEvents, RepeatIsTheSameFileNotTheSameName) {
  const auto now = std::chrono::steady_clock::time_point{} + 1h;
  const FileInfo first{
      .type = FileInfo::Type::regular, .size = 10, .device = 7, .inode = 100, .mtime = {1000, 5}};
  struct Case {
    const char* what;
    FileInfo again;
    bool repeat;
  } cases[] = {
      {"the same file", first, true},
      {"another inode", {first.type, first.size, 7, 101, 0, first.mtime}, false},
      {"another device", {first.type, first.size, 8, 100, 0, first.mtime}, false},
      {"the inode number again, a new file", {first.type, first.size, 7, 100, 0, {1001, 0}}, false},
      {"the same file grown", {first.type, 11, 7, 100, 0, first.mtime}, false},
  };
  for (const auto& c : cases) {
    RecentEvents recent;
    ASSERT_TRUE(accept_recent_event(recent, "/w/a", first, now));
    EXPECT_EQ(accept_recent_event(recent, "/w/a", c.again, now + 500ms), !c.repeat) << c.what;
  }
}

// nano saves a file again soon after the first save was filed: both versions are filed.
TEST_F(WatchHandlerTest, FileSavedAgainUnderANameJustFiledIsFiledToo) {
  auto state = make_state(/*keep_original=*/false, ClassifyStrategy::flat);
  const std::string path = m_watch / "note.txt";
  write_file(path, "first save");
  notify(*state, path);
  m_clock.advance(500ms);
  write_file(path, "second save");
  notify(*state, path);

  const auto entries = m_env.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(read_file(entries[0].dest), "first save");
  EXPECT_EQ(read_file(entries[1].dest), "second save");
  EXPECT_FALSE(exists(path));
}

// The watched folder's going and coming back: one line each, and the card's message while it is
// missing (the task's own spelling of its folder), cleared once it is back.
TEST_F(WatchHandlerTest, FolderGoneAndBackIsLoggedOnceEachAndShownOnTheCard) {
  auto state = make_state(/*keep_original=*/false);
  const std::string folder = m_watch.path();
  on_watch_event(*state, platform::WatchFolderState{folder, false});
  on_watch_event(*state, platform::WatchFolderState{folder, false});  // said already
  EXPECT_TRUE(state->folder_missing);
  on_watch_event(*state, platform::WatchFolderState{folder, true});
  EXPECT_FALSE(state->folder_missing);

  using Event = platform::HeadlessApp::Event;
  EXPECT_EQ(m_env.events.snapshot(),
            (std::vector<Event>{
                {"watch-task-status",
                 R"({"task_id":"t","message":"监听目录不存在: )" + folder + "\"}"},
                {"watch-task-status", R"({"task_id":"t","message":""})"},
            }));
  const auto logged = m_env.logged();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].level, spdlog::level::warn);
  EXPECT_EQ(logged[0].text, "[watcher] 监听目录不存在，等待它重新出现: " + folder);
  EXPECT_EQ(logged[1].level, spdlog::level::info);
  EXPECT_EQ(logged[1].text, "[watcher] 监听目录已恢复，继续监听: " + folder);
}

struct FailureCase {
  const char* name;
  bool keep_original;
  std::vector<std::pair<FaultFs::Op, int>> faults;  // each only for calls on the source
  std::string reason;                               // prefix; the system text follows
  int error;
  bool copy_left_in_target;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WatchHandlerFailureTest : public WatchHandlerTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WatchHandlerFailureTest, LogsAWarningAndRecordsAndAnnouncesNothing) {
  const FailureCase& c = GetParam();
  const std::string path = m_watch / "report.pdf";
  write_file(path, "pdf");
  for (const auto& fault : c.faults) {
    const FaultFs::Op op = fault.first;
    m_fs.fail(op, fault.second, [op, path](const std::string& p) {
      return op == FaultFs::Op::create_directories || p == path;
    });
  }
  auto state = make_state(c.keep_original);
  notify(*state, path);

  const std::string reason = c.reason + system_error_text(c.error);
  const auto logged = warnings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "[watcher] 归类失败 " + path + ": " + reason);
  EXPECT_TRUE(m_env.entries().empty());
  EXPECT_TRUE(m_env.events.snapshot().empty());
  EXPECT_EQ(read_file(path), "pdf") << "the source stays";
  EXPECT_EQ(exists(m_target / "PDF/report.pdf"), c.copy_left_in_target);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WatchHandlerFailureTest,
    // clang-format off
    ::testing::Values(
        FailureCase{"FolderCannotBeCreated", false,
                    {{FaultFs::Op::create_directories, EACCES}},
                    "创建目录失败: ", EACCES, false},
        FailureCase{"CopyFails", true,
                    {{FaultFs::Op::copy_file, ENOSPC}},
                    "复制失败: ", ENOSPC, false},
        FailureCase{"RenameAndCopyFail", false,
                    {{FaultFs::Op::rename_noreplace, EXDEV}, {FaultFs::Op::copy_file, EIO}},
                    "复制失败: ", EIO, false},
        FailureCase{"SourceCannotBeRemovedAfterCopy", false,
                    {{FaultFs::Op::rename_noreplace, EXDEV}, {FaultFs::Op::remove, EACCES}},
                    "删除源文件失败: ", EACCES, true}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchHandlerTest, AFailedRenameFallsBackToACopyAndRecordsAMove) {
  const std::string path = m_watch / "movie.mkv";
  write_file(path, "frames");
  m_fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == path; });
  auto state = make_state(false);
  notify(*state, path);

  ASSERT_EQ(m_env.entries().size(), 1u);
  EXPECT_EQ(m_env.entries()[0].action, "move");
  EXPECT_EQ(m_env.entries()[0].dest, m_target / "视频/movie.mkv");
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_file(m_target / "视频/movie.mkv"), "frames");
}

// One notification of several paths (a burst): each is looked at and filed in its order, one
// entry and one event each, with its size; a path that is not to be filed, or one that takes the
// slow way (the log's locks let go for the copy), leaves the others as they would be alone.
TEST_F(WatchHandlerTest, ANotificationOfSeveralPathsFilesEachInItsOrder) {
  const std::string a = m_watch / "a.txt", hidden = m_watch / ".b.txt.x1",
                    missing = m_watch / "gone.txt", c = m_watch / "c.txt", d = m_watch / "d.txt";
  write_file(a, "1");
  write_file(hidden, "22");
  write_file(c, "333");
  write_file(d, "4444");
  m_fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == c; });
  auto state = make_state(false, ClassifyStrategy::flat);
  on_watch_event(*state, WatchEvent{WatchEventKind::rename_to, {a, hidden, missing, c, d}});

  const auto entries = m_env.entries();
  ASSERT_EQ(entries.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, std::uint64_t>> expected = {
      {a, m_target / "a.txt", 1}, {c, m_target / "c.txt", 3}, {d, m_target / "d.txt", 4}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [src, dest, size] = expected[i];
    EXPECT_EQ(entries[i].src, src);
    EXPECT_EQ(entries[i].dest, dest);
    EXPECT_EQ(entries[i].action, "move");
    EXPECT_EQ(entries[i].size, size) << src;
    EXPECT_FALSE(exists(src));
  }
  EXPECT_EQ(read_file(m_target / "c.txt"), "333");
  EXPECT_TRUE(exists(hidden));
  EXPECT_EQ(m_env.events.snapshot().size(), 3u);
  EXPECT_TRUE(warnings().empty());
}

// What the watcher saw of a file at the end of its wait stands in for the handler's own look while
// it is fresh: the file is filed on it without another, its size recorded from it. A file gone
// since that look is passed over as silently as one gone before its event.
TEST_F(WatchHandlerTest, WatchersFreshLookSavesTheHandlersOwn) {
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> look_age;  // none: the event carries no look
    bool there;
    bool filed;
    int own_looks;  // the handler's looks at the file (lstat or stat)
  } cases[] = {
      {"fresh look", 0s, true, true, 0},
      {"look two seconds old", 2s, true, true, 1},
      {"no look", std::nullopt, true, true, 1},
      {"fresh look, the file gone since", 0s, false, false, 1},
      {"no look, the file gone", std::nullopt, false, false, 1},
  };
  std::vector<std::string> looked_at;
  const auto record = [&](const std::string& path) { looked_at.push_back(path); };
  m_fs.before(FaultFs::Op::lstat, record);
  m_fs.before(FaultFs::Op::stat, record);
  auto state = make_state(false, ClassifyStrategy::flat);
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = m_watch / ("file" + std::to_string(n++) + ".txt");
    write_file(path, "seven b");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (!c.there) std::filesystem::remove(path);
    WatchEvent event{WatchEventKind::rename_to, {path}};
    if (c.look_age) {
      event.seen.push_back({static_cast<std::uint64_t>(st.st_size),
                            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                            static_cast<std::uint64_t>(st.st_dev),
                            static_cast<std::uint64_t>(st.st_ino),
                            std::chrono::steady_clock::now() - *c.look_age});
    }
    const std::size_t before = m_env.entries().size();
    looked_at.clear();
    on_watch_event(*state, event);

    EXPECT_EQ(std::count(looked_at.begin(), looked_at.end(), path), c.own_looks) << c.what;
    const auto entries = m_env.entries();
    ASSERT_EQ(entries.size(), before + (c.filed ? 1 : 0)) << c.what;
    if (c.filed) {
      EXPECT_EQ(entries.back().src, path) << c.what;
      EXPECT_EQ(entries.back().size, 7u) << c.what;
    }
  }
  EXPECT_TRUE(warnings().empty());
}

// An editor saves a newer version over the file while it is copied to another file system: the
// newer version stays, and its own event, right after, files it (it is no repeat).
TEST_F(WatchHandlerTest, NewerVersionSavedDuringTheCopyStaysForItsOwnEvent) {
  const std::string path = m_watch / "notes.txt";
  write_file(path, "draft");
  m_fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == path; });
  bool saved = false;
  m_fs.after(FaultFs::Op::copy_file, [&](const std::string& p) {
    if (p != path || saved) return;
    saved = true;
    save_over(path, "final");
  });
  auto state = make_state(false);
  notify(*state, path);

  const auto logged = warnings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "[watcher] 归类失败 " + path + ": 复制失败: 源文件在复制期间被修改");
  EXPECT_EQ(read_file(path), "final");
  EXPECT_TRUE(m_env.entries().empty());
  EXPECT_EQ(names_in(m_target.path()), std::vector<std::string>{"文本"});
  EXPECT_EQ(names_in(m_target / "文本"), std::vector<std::string>{});

  notify(*state, path, WatchEventKind::rename_to);  // the save's rename, at once
  ASSERT_EQ(m_env.entries().size(), 1u);
  EXPECT_EQ(m_env.entries()[0].action, "move");
  EXPECT_EQ(read_file(m_target / "文本/notes.txt"), "final");
  EXPECT_FALSE(exists(path));
}

TEST_F(WatchHandlerTest, DedupStillCountsWhenTheSourceCannotBeRemoved) {
  const std::string path = m_watch / "a.txt";
  write_file(path, "same");
  write_file(m_target / "文本/a.txt", "same");
  m_fs.fail(FaultFs::Op::remove, EACCES);
  auto state = make_state(false);
  notify(*state, path);

  ASSERT_EQ(m_env.entries().size(), 1u);
  EXPECT_EQ(m_env.entries()[0].action, "dedup");
  EXPECT_EQ(m_env.events.snapshot().size(), 1u);
  EXPECT_TRUE(warnings().empty());
}

// A file that already lies where the task would file it is left alone: no removal by
// de-duplication (it is identical to itself), no free name (that would be reported again).
TEST_F(WatchHandlerTest, FileAlreadyAtItsDestinationIsLeftAlone) {
  struct Case {
    ClassifyStrategy strategy;
    bool keep_original;
    std::string target;
    std::string file;
  } cases[] = {
      {ClassifyStrategy::flat, false, m_watch.path(), m_watch / "a.txt"},
      {ClassifyStrategy::flat, true, m_watch.path(), m_watch / "b.txt"},
      {ClassifyStrategy::category_only, false, m_watch.path(), m_watch / "图片/c.png"},
      {ClassifyStrategy::category_only, true, m_watch / "sorted", m_watch / "sorted/图片/d.png"},
  };
  for (const auto& c : cases) {
    write_file(c.file, "only copy");
    config::WatchTask task{"t", m_watch.path(), c.target, true, c.keep_original, c.strategy};
    WatchHandlerState state(m_env.app, task, m_env.archive);
    notify(state, c.file, WatchEventKind::rename_to);
    EXPECT_EQ(read_file(c.file), "only copy") << c.file;
    EXPECT_EQ(file_watched_path(state, c.file).value(), archive::Filed::already_in_place) << c.file;
  }
  EXPECT_TRUE(m_env.entries().empty());
  EXPECT_TRUE(m_env.events.snapshot().empty());
  EXPECT_TRUE(m_env.logged().empty());
  EXPECT_FALSE(exists(m_watch / "a_1.txt"));
}

TEST_F(WatchHandlerTest, PathsThatAreNoFileToFileArePassedOverSilently) {
  write_file(m_target / "secret.txt", "private");
  std::filesystem::create_directory(m_watch / "folder");
  std::filesystem::create_symlink(m_target / "secret.txt", m_watch / "link.txt");
  write_file(m_watch / ".harbix-tmp-1-1", "a copy in progress");
  write_file(m_watch / "data/harbix/config.json", "settings");
  // The program's own data folder lies inside the watched folder.
  archive::Archive inside(m_watch / "data/harbix", m_fs, m_clock);
  config::WatchTask task{"t",  m_watch.path(), m_target.path(),
                         true, true,           ClassifyStrategy::category_only};
  auto state = std::make_unique<WatchHandlerState>(m_env.app, task, inside);
  for (const char* name :
       {"missing.txt", "folder", "link.txt", ".harbix-tmp-1-1", "data/harbix/config.json"}) {
    notify(*state, m_watch / name);
  }

  EXPECT_TRUE(m_env.entries().empty());
  EXPECT_TRUE(m_env.events.snapshot().empty());
  EXPECT_TRUE(m_env.logged().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_target.path()), {}), 1)
      << "only secret.txt";
}

// A task on the data folder's parent, however it names that folder, leaves the program's own
// files where they are.
TEST_F(WatchHandlerTest, ProgramFilesAreLeftAloneUnderAnySpellingOfTheirFolder) {
  write_file(m_watch / "data/harbix/config.json", "settings");
  write_file(m_watch / "data/harbix/archive.log.jsonl", "");
  std::filesystem::create_directory_symlink(m_watch / "data", m_watch / "link-to-data");
  archive::Archive own(m_watch / "data/harbix", m_fs, m_clock);
  const std::string spellings[] = {
      m_watch / "data/./harbix",
      m_watch / "data/harbix/.",
      m_watch / "link-to-data/harbix",
      m_watch / "data/../data/harbix",
  };
  for (const auto& folder : spellings) {
    config::WatchTask task{"t",  folder, m_target.path(),
                           true, false,  ClassifyStrategy::category_only};
    WatchHandlerState state(m_env.app, task, own);
    for (const char* name : {"config.json", "archive.log.jsonl"}) {
      notify(state, folder + "/" + name, WatchEventKind::rename_to);
      EXPECT_TRUE(exists(m_watch / ("data/harbix/" + std::string(name)))) << folder << "/" << name;
    }
  }
  EXPECT_TRUE(m_env.entries().empty());
  EXPECT_TRUE(archive::read_archive_entries(own.log_path()).empty());

  // A file beside the data folder is filed as usual.
  write_file(m_watch / "data/photo.png", "png");
  config::WatchTask task{"t",   m_watch / "link-to-data",       m_target.path(), true,
                         false, ClassifyStrategy::category_only};
  WatchHandlerState state(m_env.app, task, own);
  notify(state, m_watch / "link-to-data/photo.png");
  EXPECT_FALSE(exists(m_watch / "data/photo.png"));
}

// Every task that sees a restored file leaves it alone while its mark lasts: two tasks on a folder
// and its sub-folder, and one naming the folder through a link.
TEST_F(WatchHandlerTest, FileJustRestoredByUndoIsLeftAloneByEveryTaskWhileItsMarkLasts) {
  std::filesystem::create_directories(m_watch / "sub");
  std::filesystem::create_directory_symlink(m_watch / "sub", m_watch / "link");
  const std::string path = m_watch / "sub/restored.txt";
  write_file(path, "back");
  m_env.archive.restored().mark(path);
  auto outer = make_state(false);
  config::WatchTask inner_task{"inner",         m_watch / "link",
                               m_target.path(), true,
                               false,           ClassifyStrategy::category_only};
  WatchHandlerState inner(m_env.app, inner_task, m_env.archive);

  notify(*outer, path, WatchEventKind::rename_to);
  notify(inner, m_watch / "link/restored.txt", WatchEventKind::rename_to);
  m_clock.advance(archive::kRestoredMarkLifetime - 1s);
  notify(*outer, path);
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(m_env.entries().empty());

  m_clock.advance(1s);
  notify(inner, m_watch / "link/restored.txt");  // the mark has lapsed: a later arrival is filed
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(m_env.entries().size(), 1u);
}

TEST_F(WatchHandlerTest, StopRequestedBeforeAPathLeavesItUnfiled) {
  write_file(m_watch / "1.txt", "1");
  auto state = make_state(false);
  std::stop_source stop;
  stop.request_stop();
  on_watch_event(*state, WatchEvent{WatchEventKind::create, {m_watch / "1.txt"}}, stop.get_token());
  EXPECT_TRUE(exists(m_watch / "1.txt"));
  EXPECT_TRUE(m_env.entries().empty());
}

TEST_F(WatchHandlerTest, PathWithoutFileNameFails) {
  auto state = make_state(false);
  const auto filed = file_watched_path(*state, "/");
  ASSERT_FALSE(filed.ok());
  EXPECT_EQ(filed.error(), "无法获取文件名");
}

TEST_F(WatchHandlerTest, AFileNameCannotForgeALogLine) {
  auto state = make_state(false, ClassifyStrategy::flat);
  const std::string name = "a.txt\n[watcher] 已归类: forged.pdf\r";
  write_file(m_watch / name, "x");
  notify(*state, m_watch / name);
  ASSERT_TRUE(exists(m_target / name));  // filed under its real name
  const auto logged = m_env.logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text,
            "[watcher] 已归类: " + (m_watch / "a.txt\\n[watcher] 已归类: forged.pdf\\r"));

  // A failure names the path the same way.
  const std::string other = "b.txt\n[watcher] 已归类: x";
  write_file(m_watch / other, "y");
  m_fs.fail(FaultFs::Op::rename_noreplace, EXDEV);
  m_fs.fail(FaultFs::Op::copy_file, EIO);
  notify(*state, m_watch / other);
  const auto failed = warnings();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text, "[watcher] 归类失败 " + (m_watch / "b.txt\\n[watcher] 已归类: x") +
                                ": 复制失败: " + system_error_text(EIO));
}

}  // namespace
}  // namespace harbix::watcher

namespace harbix::watcher {
namespace {

TEST(UnfinishedNames, TemporaryLockPartialAndHiddenNamesAreUnfinished) {
  struct Case {
    const char* name;
    bool unfinished;
  } cases[] = {
      {".f8_10.docx.pAMg3A", true},     // rsync
      {".goutputstream-4ZQ2X1", true},  // GIO
      {".~lock.report.odt#", true},     // LibreOffice
      {".report.txt.swp", true},        // an editor's swap file
      {".harbix-tmp-12-3", true},       // the program's own copies
      {"~$report.docx", true},          // an office owner file
      {"film.mkv.part", true},
      {"film.mkv.crdownload", true},
      {"page.html.download", true},
      {"disk.iso.partial", true},
      {"film.mkv.aria2", true},        // aria2c's control file
      {"film.mkv.aria2__temp", true},  // and its new version before the rename
      {"report.docx", false},
      {"~report.docx", false},
      {"part", false},
      {"notes.part.txt", false},
      {"a.partial.pdf", false},
      {"download", false},
      {"报告.pdf", false},
      {"aria2", false},
      {"notes.aria2.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unfinished_name(c.name), c.unfinished) << c.name;
}

// Folders: hidden ones are private (git's, rsync's, a partial-dir a user names with a dot); the
// file rules for names do not make a folder private.
TEST(WorkingFileRules, HiddenFoldersArePrivateAndPathsThroughThemAreToo) {
  struct FolderCase {
    const char* name;
    bool is_private;
  } folders[] = {
      {".git", true},   {".~tmp~", true},     {".rsync-partial", true}, {".", true},
      {"album", false}, {"film.part", false}, {"~$x", false},           {"a.b", false},
  };
  for (const auto& c : folders) EXPECT_EQ(is_private_folder(c.name), c.is_private) << c.name;

  struct PathCase {
    const char* path;
    bool passes;
  } paths[] = {
      {"/w/.git/config", true},
      {"/w/repo/.git/objects/ab/cd", true},
      {"/w/sub/.~tmp~/report.pdf", true},
      {"/w/.rsync-partial/big.iso", true},
      {"/w/a.pdf", false},
      {"/w/.a.pdf", false},  // a hidden file is a name rule, not a folder
      {"/w/album/2024/a.jpg", false},
      {"/w//album/a.jpg", false},
      {"/wx/.git/config", false},  // not below the folder
      {"/w", false},
  };
  for (const auto& c : paths) EXPECT_EQ(passes_private_folder(c.path, "/w"), c.passes) << c.path;
  // The folder's own components do not count: a task may watch a hidden folder.
  EXPECT_FALSE(passes_private_folder("/home/u/.inbox/a.pdf", "/home/u/.inbox"));
  EXPECT_FALSE(passes_private_folder("/a.pdf", "/"));
  EXPECT_TRUE(passes_private_folder("/.cache/a.pdf", "/"));
}

// A control file holds the file of its stem; nothing else holds or is held.
TEST(WorkingFileRules, ControlFileHoldsTheFileBesideIt) {
  EXPECT_EQ(control_file_for("film.mkv"), "film.mkv.aria2");
  EXPECT_EQ(control_file_for("报告.pdf"), "报告.pdf.aria2");
  for (const char* working : {"film.mkv.aria2", "film.mkv.part", ".hidden", "~$x.docx"})
    EXPECT_FALSE(control_file_for(working)) << working;
  EXPECT_EQ(file_held_by("film.mkv.aria2"), "film.mkv");
  for (const char* other : {".aria2", "film.mkv", "film.mkv.aria2__temp", "film.part"})
    EXPECT_FALSE(file_held_by(other)) << other;

  // The watcher asks the same table.
  const platform::WatchRules& rules = working_file_watch_rules();
  EXPECT_TRUE(rules.leaves_out_folder(".git"));
  EXPECT_FALSE(rules.leaves_out_folder("git"));
  EXPECT_EQ(rules.control_file_for("a.iso"), "a.iso.aria2");
  EXPECT_EQ(rules.file_held_by("a.iso.aria2"), "a.iso");
}

// What the watcher reports under the resolved folder is recorded and logged under the task's own
// spelling, while the file itself is moved from where it lies.
TEST(WatchedPathSpelling, ReportedPathsGoBackToTheTasksSpelling) {
  ManualClock clock{std::chrono::system_clock::now()};
  WatchEnvironment env{real_fs(), clock};
  TempDir target;
  struct Case {
    std::string watch_path, folder, reported, spelled;
  } cases[] = {
      // clang-format off
      {"/home/u/link", "/data/real", "/data/real/a.txt", "/home/u/link/a.txt"},
      {"/home/u/link/", "/data/real", "/data/real/sub/a.txt", "/home/u/link/sub/a.txt"},
      {"/home/u//in/./", "/home/u/in", "/home/u/in/a.txt", "/home/u//in/./a.txt"},
      {"/home/u/in", "/home/u/in", "/home/u/in/a.txt", "/home/u/in/a.txt"},
      {"/home/u/link", "/data/real", "/elsewhere/a.txt", "/elsewhere/a.txt"},  // not below: as it is
      {"/home/u/link", "/data/real", "/data/realm/a.txt", "/data/realm/a.txt"},
      // clang-format on
  };
  for (const auto& c : cases) {
    config::WatchTask task{"t", c.watch_path, target.path(), true, false, ClassifyStrategy::flat};
    WatchHandlerState state(env.app, task, env.archive, c.folder);
    EXPECT_EQ(state.spelled(c.reported), c.spelled) << c.watch_path << " " << c.reported;
  }

  TempDir real;
  TempDir links;
  std::filesystem::create_directory_symlink(real.path(), links / "in");
  write_file(real / "photo.png", "png");
  config::WatchTask task{"t", links / "in", target.path(), true, false, ClassifyStrategy::flat};
  WatchHandlerState state(env.app, task, env.archive, real.path());
  on_watch_event(state, WatchEvent{WatchEventKind::create, {real / "photo.png"}});
  const auto entries = env.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, links / "in/photo.png");
  EXPECT_EQ(read_file(entries[0].dest), "png");
  EXPECT_FALSE(exists(real / "photo.png"));
  const auto logged = env.logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].text, "[watcher] 已归类: " + (links / "in/photo.png"));
}

}  // namespace
}  // namespace harbix::watcher
