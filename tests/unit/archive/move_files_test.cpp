/*
 * Tests for move_files, which files dropped paths into a target folder, and for
 * clean_dropped_path, which turns a dropped string into a path. Each path is cleaned, waited for
 * if missing, placed under the conflict and classify strategies, its source removed, and the
 * filing appended to the archive log; the answer splits paths into success and failed with a
 * reason. Most tests run on a ManualClock, so waits only advance its time, and FaultFs makes
 * chosen file operations fail or runs code before or after them. The log is read back after each
 * call to check what was recorded.
 */
#include "archive/move_files.h"

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archive/archive_queries.h"
#include "core/system_error.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using archive::ArchiveEntry;
using config::ClassifyStrategy;
using config::ConflictStrategy;
using harbix::testing::DataDirTest;
using harbix::testing::exists;
using harbix::testing::FaultFs;
using harbix::testing::names_in;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::write_file;
using namespace std::chrono_literals;

// The reason a path gets when it never appears during the wait.
const std::string kMissingText = "文件不存在（已等待 2s，可能是微信临时文件被清理）";

TEST(CleanDroppedPath, TrimAndFileUrls) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"  /data/a.png \n", "/data/a.png"},
      {"\xE3\x80\x80/data/a.png\t", "/data/a.png"},  // ideographic space
      {"file:///data/a%20b.png", "/data/a b.png"},
      {"file://C:/x%41.txt", "C:/xA.txt"},
      {"/data/a%20b.png", "/data/a%20b.png"},
      {"file:///a%4", "/a%4"},
      {"file:///a%zz%2", "/a%zz%2"},
      {"file:///a%e6%96%87", "/a文"},
      {"file:///a%FF", "/a\xEF\xBF\xBD"},
      {"file:///a+b", "/a+b"},
      {"FILE:///a%20b", "FILE:///a%20b"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_dropped_path(c.in), c.out) << c.in;
}

// move() files through m_archive, whose clock is the manual one; tests that must wait in real time
// call move_files on archive() instead.
class MoveFiles : public ::testing::Test, public DataDirTest {
 protected:
  std::string target() const { return dir() / "target"; }
  std::vector<ArchiveEntry> log() const { return archive::read_archive_entries(log_path()); }
  // Leaving both strategies empty lets move_files apply its defaults, which the next test shows to
  // be rename and flat.
  Result<MoveResult> move(const std::vector<std::string>& files,
                          std::optional<ConflictStrategy> s = std::nullopt,
                          std::optional<ClassifyStrategy> c = std::nullopt) {
    return move_files(m_archive, files, target(), s, c);
  }
  ManualClock m_clock{std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 12h};
  archive::Archive m_archive{data_dir(), real_fs(), m_clock};
};

// The spaces around the first path are trimmed, "new" meets a different "old" a.jpg and is renamed
// to a_1.jpg; the missing path fails after the wait. The one log entry holds the final name, the 3
// bytes of "new", action move and source zone.
TEST_F(MoveFiles, DefaultsRenameAndFlatAndTheAnswerShape) {
  write_file(dir() / "in/a.jpg", "new");
  write_file(target() + "/a.jpg", "old");
  const auto r = move({" " + (dir() / "in/a.jpg") + " ", dir() / "in/missing"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(names_in(target()), (std::vector<std::string>{"a.jpg", "a_1.jpg"}));
  EXPECT_EQ(read_file(target() + "/a_1.jpg"), "new");
  EXPECT_EQ(json::write_compact(r->to_json()),
            R"({"success":[")" + (dir() / "in/a.jpg") + R"("],"failed":[{"path":")" +
                (dir() / "in/missing") + R"(","reason":")" + kMissingText + R"("}]})");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, dir() / "in/a.jpg");
  EXPECT_EQ(entries[0].dest, target() + "/a_1.jpg");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(entries[0].action, "move");
  EXPECT_EQ(entries[0].source, "zone");
}

// Identical content at the destination makes a duplicate under every strategy: the source is
// removed, no new name is made and the entry is logged as dedup against the file already there.
TEST_F(MoveFiles, IdenticalFileIsDeduplicatedUnderEveryStrategy) {
  for (ConflictStrategy s :
       {ConflictStrategy::rename, ConflictStrategy::overwrite, ConflictStrategy::skip}) {
    std::filesystem::remove_all(target());
    std::filesystem::remove(log_path());
    write_file(dir() / "in/a.jpg", "same");
    write_file(target() + "/a.jpg", "same");
    const auto r = move({dir() / "in/a.jpg"}, s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->success.size(), 1u);
    EXPECT_FALSE(exists(dir() / "in/a.jpg"));
    EXPECT_EQ(names_in(target()), std::vector<std::string>{"a.jpg"});
    const auto entries = log();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].action, "dedup");
    EXPECT_EQ(entries[0].dest, target() + "/a.jpg");
  }
}

// rename takes the first free number, a_2.jpg when a_1.jpg is taken; overwrite replaces "old";
// skip leaves both files and logs nothing, yet still answers the source as a success.
TEST_F(MoveFiles, ConflictStrategiesOnADifferentFile) {
  const struct {
    ConflictStrategy strategy;
    bool a_1_taken;
    std::vector<std::string> names;
    const char* at_a;
    bool source_left;
    size_t entries;
  } cases[] = {
      {ConflictStrategy::rename, false, {"a.jpg", "a_1.jpg"}, "old", false, 1},
      {ConflictStrategy::rename, true, {"a.jpg", "a_1.jpg", "a_2.jpg"}, "old", false, 1},
      {ConflictStrategy::overwrite, false, {"a.jpg"}, "new", false, 1},
      {ConflictStrategy::skip, false, {"a.jpg"}, "old", true, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(target());
    std::filesystem::remove(log_path());
    write_file(dir() / "in/a.jpg", "new");
    write_file(target() + "/a.jpg", "old");
    if (c.a_1_taken) write_file(target() + "/a_1.jpg", "other");
    const auto r = move({dir() / "in/a.jpg"}, c.strategy);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->success, std::vector<std::string>{dir() / "in/a.jpg"});
    EXPECT_EQ(names_in(target()), c.names);
    EXPECT_EQ(read_file(target() + "/a.jpg"), c.at_a);
    EXPECT_EQ(exists(dir() / "in/a.jpg"), c.source_left);
    EXPECT_EQ(log().size(), c.entries);
  }
}

// A link at the destination is never taken for the filed copy, even when it leads to identical
// content: the source would be removed and the archive would hold only a link.
TEST_F(MoveFiles, LinkToAnIdenticalFileAtTheDestinationIsNoDuplicate) {
  write_file(dir() / "elsewhere/same.jpg", "same");
  write_file(dir() / "in/a.jpg", "same");
  std::filesystem::create_directories(target());
  std::filesystem::create_symlink(dir() / "elsewhere/same.jpg", target() + "/a.jpg");
  const auto r = move({dir() / "in/a.jpg"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success.size(), 1u);
  EXPECT_EQ(names_in(target()), (std::vector<std::string>{"a.jpg", "a_1.jpg"}));
  EXPECT_EQ(read_file(target() + "/a_1.jpg"), "same");
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].action, "move");
}

// A file dragged out of the target onto its own zone is its own destination: it must survive.
TEST_F(MoveFiles, FileDroppedOnItsOwnZoneSurvives) {
  write_file(target() + "/a.jpg", "only copy");
  std::filesystem::create_directories(dir() / "elsewhere");
  // A hard link makes elsewhere/a.jpg a second name of the target's file, used at the end of the
  // test.
  ASSERT_EQ(::link((target() + "/a.jpg").c_str(), (dir() / "elsewhere/a.jpg").c_str()), 0);
  for (ConflictStrategy s :
       {ConflictStrategy::rename, ConflictStrategy::overwrite, ConflictStrategy::skip}) {
    // The same file given plainly and through "/./" is answered as filed under every strategy
    // without being touched.
    const auto r = move({target() + "/a.jpg", target() + "/./a.jpg"}, s);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->success.size(), 2u);
    EXPECT_EQ(read_file(target() + "/a.jpg"), "only copy");
  }
  // A second name of the same file is the same file too.
  const auto r = move({dir() / "elsewhere/a.jpg"}, ConflictStrategy::rename);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success.size(), 1u);
  EXPECT_TRUE(exists(dir() / "elsewhere/a.jpg"));
  EXPECT_EQ(names_in(target()), std::vector<std::string>{"a.jpg"});
  // Dropping a file onto its own place records nothing.
  EXPECT_TRUE(log().empty());
}

// The hook writes the file once the clock has slept at least 1 s; the next check finds it, so the
// call ends between 1 s and 1.5 s.
TEST_F(MoveFiles, LateFileIsFiledAndAMissingOneFailsAfterAboutTwoSeconds) {
  const std::string late = dir() / "in/late.txt";
  m_clock.set_sleep_hook([&](std::chrono::nanoseconds slept) {
    if (slept >= 1s && !exists(late)) write_file(late, "late");
  });
  const auto start = m_clock.monotonic();
  auto r = move({late});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, std::vector<std::string>{late});
  EXPECT_EQ(read_file(target() + "/late.txt"), "late");
  EXPECT_GE(m_clock.monotonic() - start, 1s);
  EXPECT_LT(m_clock.monotonic() - start, 1500ms);

  m_clock.set_sleep_hook({});
  const auto again = m_clock.monotonic();
  // "  " cleans to an empty path, which is awaited like any missing file and answered with path
  // "".
  r = move({dir() / "in/never.txt", "  "});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->failed.size(), 2u);
  EXPECT_EQ(r->failed[0].reason, kMissingText);
  EXPECT_EQ(r->failed[1].path, "");
  EXPECT_EQ(r->failed[1].reason, kMissingText);
  const auto waited = m_clock.monotonic() - again;
  EXPECT_GE(waited, 4s);      // each missing entry waits on its own, one after another
  EXPECT_LE(waited, 4800ms);  // about 2 s each, polled every 300 ms
}

// The writer creates the file after 500 ms of real time, inside the wait, so it must be filed.
TEST_F(MoveFiles, LateFileWithTheRealClock) {
  const std::string late = dir() / "in/late.txt";
  std::filesystem::create_directories(dir() / "in");
  std::thread writer([&] {
    std::this_thread::sleep_for(500ms);
    write_file(late, "late");
  });
  const auto r = move_files(archive(), {late}, target(), std::nullopt, std::nullopt);
  writer.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, std::vector<std::string>{late});
}

// One call files a run of paths under one hold of the log's locks, but lets them go while it
// waits for a late file: another writer's entry gets in meanwhile, and every filing keeps its
// own line in the order of the filings.
TEST_F(MoveFiles, LogIsFreeWhileALateFileIsAwaited) {
  std::filesystem::create_directories(dir() / "in");
  const std::string a = dir() / "in/a.txt", late = dir() / "in/late.txt", b = dir() / "in/b.txt";
  write_file(a, "a");
  write_file(b, "b");
  // The thread waits for a's entry, appends its own, and only then writes late.txt. If the call
  // held the log while waiting, this append would block, late.txt would never appear in time and
  // the expected order a, /other, late, b would break.
  std::thread other([&] {
    while (archive::read_archive_entries(log_path()).empty()) std::this_thread::sleep_for(5ms);
    (void)append_archive_entry(archive(), "/other", "/elsewhere", "move", "watch");
    write_file(late, "late");
  });
  const auto r = move_files(archive(), {a, late, b}, target(), std::nullopt, std::nullopt);
  other.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, (std::vector<std::string>{a, late, b}));
  std::vector<std::string> sources;
  for (const ArchiveEntry& e : log()) sources.push_back(e.src);
  EXPECT_EQ(sources, (std::vector<std::string>{a, "/other", late, b}));
  EXPECT_EQ(log().back().size, 1u) << "the size read before the rename";
}

// Names that are not valid UTF-8 become "unknown", numbered on clashes, in the category folder
// shown; "in/.." has no file name and fails.
TEST_F(MoveFiles, NamesAndFolders) {
  write_file(dir() / "in/bad\xFF.png", "1");
  write_file(dir() / "in2/bad\xFE.png", "2");
  write_file(dir() / "in3/bad\xFD.png", "3");
  const auto r = move({dir() / "in/bad\xFF.png", dir() / "in2/bad\xFE.png",
                       dir() / "in3/bad\xFD.png", dir() / "in/.."},
                      std::nullopt, ClassifyStrategy::category_only);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success.size(), 3u);
  EXPECT_EQ(names_in(target() + "/其他"),
            (std::vector<std::string>{"unknown", "unknown_1", "unknown_2"}));
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].reason, "无法获取文件名");
  // A plain path is answered as given; the log holds it as lossy UTF-8.
  EXPECT_EQ(r->success[0], dir() / "in/bad\xFF.png");
  // The answer keeps the bytes as given, while the log replaces the bad byte with U+FFFD.
  EXPECT_EQ(log().at(0).src, dir() / "in/bad\xEF\xBF\xBD.png");
}

// An empty target fails the whole call with ENOENT and a target below a regular file with ENOTDIR.
// A missing target is created with its parents. A regular file as target still gives a successful
// call, but the file fails making its category folder and stays.
TEST_F(MoveFiles, WholeCallAndFolderErrors) {
  const auto empty = move_files(archive(), {dir() / "x"}, "", std::nullopt, std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "无法创建目标目录 '': " + system_error_text(ENOENT));

  write_file(dir() / "blocker", "");
  const auto blocked = move_files(archive(), {dir() / "x"}, dir() / "blocker/t", std::nullopt,
                                  std::nullopt);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(),
            "无法创建目标目录 '" + (dir() / "blocker/t") + "': " + system_error_text(ENOTDIR));

  write_file(dir() / "in/a.png", "a");
  const auto made = move_files(m_archive, {dir() / "in/a.png"}, dir() / "new/deep/target",
                               std::nullopt, ClassifyStrategy::date_category);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made->success.size(), 1u);
  ::tzset();
  std::time_t t = std::chrono::system_clock::to_time_t(m_clock.now());
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  EXPECT_TRUE(exists(dir() / "new/deep/target/" + day + "/图片/a.png"));

  write_file(dir() / "in/b.png", "b");
  const auto r = move_files(archive(), {dir() / "in/b.png"}, dir() / "blocker", std::nullopt,
                            ClassifyStrategy::category_only);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].reason, "创建归档目录失败: " + system_error_text(ENOTDIR));
  EXPECT_TRUE(exists(dir() / "in/b.png"));
}

// A path holding a NUL would, cut there, name another file: it is refused, and so is a target
// folder holding one.
TEST_F(MoveFiles, PathsHoldingNulAreRefused) {
  // Cut at the NUL, the first path would name "in/other"; the URL decodes %00 into a NUL. Both
  // fail with the no-name reason, "other" stays untouched and nothing is made or logged.
  write_file(dir() / "in/other", "other");
  using namespace std::string_literals;
  const std::vector<std::string> files = {
      dir() / "in/other"s + '\0' + "/../renamed.png",
      "file://" + (dir() / "in/other%00/../url.png"),
  };
  const auto r = move(files);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success.empty());
  ASSERT_EQ(r->failed.size(), 2u);
  for (const auto& f : r->failed) EXPECT_EQ(f.reason, "无法获取文件名");
  // The answer holds the decoded path, NUL included.
  EXPECT_EQ(r->failed[1].path, dir() / "in/other"s + '\0' + "/../url.png");
  EXPECT_EQ(read_file(dir() / "in/other"), "other");
  EXPECT_EQ(names_in(target()), std::vector<std::string>{});
  EXPECT_TRUE(log().empty());

  write_file(dir() / "in/a.png", "a");
  // A NUL in the target fails the whole call with EINVAL before anything is moved.
  const std::string bad_target = dir() / "in/other"s + '\0' + "/..";
  const auto whole = move_files(m_archive, {dir() / "in/a.png"}, bad_target, std::nullopt,
                                std::nullopt);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "无法创建目标目录 '" + bad_target + "': " + system_error_text(EINVAL));
  EXPECT_EQ(names_in(dir() / "in"), (std::vector<std::string>{"a.png", "other"}));
}

TEST_F(MoveFiles, CopyAndRemoveFailures) {
  write_file(dir() / "in/a.txt", "a");
  write_file(dir() / "in/b.txt", "b");
  FaultFs fs;
  // EXDEV on renames out of in/ forces every file through copy and removal.
  fs.fail(FaultFs::Op::rename_noreplace, EXDEV,
          [&](const std::string& p) { return p.find("/in/") != std::string::npos; });
  fs.fail(FaultFs::Op::remove, EPERM,
          [&](const std::string& p) { return p == dir() / "in/b.txt"; });
  fs.fail(FaultFs::Op::copy_file, EIO,
          [&](const std::string& p) { return p == dir() / "in/a.txt"; });
  archive::Archive failing(data_dir(), fs, m_clock);
  const auto r = move_files(failing, {dir() / "in/a.txt", dir() / "in/b.txt"}, target(),
                            std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->failed.size(), 2u);
  EXPECT_EQ(r->failed[0].reason, "复制失败: " + system_error_text(EIO));
  EXPECT_EQ(r->failed[1].reason, "删除源文件失败: " + system_error_text(EPERM));
  // b's copy stays at the target though its source could not be removed; neither file is logged.
  EXPECT_EQ(names_in(target()), std::vector<std::string>{"b.txt"});  // the copy stays
  EXPECT_TRUE(exists(dir() / "in/a.txt"));
  EXPECT_TRUE(log().empty());
}

// A newer version saved over the source while it is filed stays, and the answer says so: after
// the copy (moved by copying), or after the comparison with an identical file at the target.
TEST_F(MoveFiles, SourceReplacedMeanwhileStaysAndFails) {
  // A newer version saved over the source is kept and the file fails with a reason saying when it
  // changed: during the copy, or during the comparison with an identical file already at the
  // target.
  const std::string src = dir() / "in/a.txt";
  using Action = FaultFs::Action;
  const struct {
    const char* name;
    bool identical_at_target;
    std::function<void(FaultFs&, Action)> arm;
    const char* reason;
  } cases[] = {
      {"after the copy", false,
       [](FaultFs& fs, Action save) { fs.after(FaultFs::Op::copy_file, save); },
       "复制失败: 源文件在复制期间被修改"},
      // Just before the source would be removed as a duplicate.
      {"after the comparison", true,
       [](FaultFs& fs, Action save) { fs.before(FaultFs::Op::remove, save); },
       "复制失败: 源文件在比较期间被修改"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(target());
    write_file(src, "old");
    if (c.identical_at_target) write_file(target() + "/a.txt", "old");
    FaultFs fs;
    // EXDEV on the source's rename forces the copy path.
    fs.fail(FaultFs::Op::rename_noreplace, EXDEV, [&](const std::string& p) { return p == src; });
    // The save happens only once, on the first call that names the source.
    bool saved = false;
    c.arm(fs, [&](const std::string& p) {
      if (p != src || saved) return;
      saved = true;
      harbix::testing::save_over(src, "newer");
    });
    archive::Archive filing(data_dir(), fs, m_clock);
    const auto r = move_files(filing, {src}, target(), std::nullopt, std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_TRUE(r->success.empty()) << c.name;
    ASSERT_EQ(r->failed.size(), 1u) << c.name;
    EXPECT_EQ(r->failed[0].reason, c.reason) << c.name;
    EXPECT_EQ(read_file(src), "newer") << c.name;
    EXPECT_EQ(names_in(target()), c.identical_at_target ? std::vector<std::string>{"a.txt"}
                                                        : std::vector<std::string>{})
        << c.name;
    EXPECT_TRUE(log().empty()) << c.name;
  }
}

TEST_F(MoveFiles, AcrossFileSystems) {
  // The test needs /dev/shm on another device than the data folder, or nothing crosses file
  // systems.
  if (!harbix::testing::shm_is_other_device(dir().path())) GTEST_SKIP() << "same device";
  TempDir shm("/dev/shm");
  write_file(dir() / "in/a.bin", std::string(200000, 'q'));
  ::mkdir((dir() / "in/folder").c_str(), 0700);
  const auto r = move_files(m_archive, {dir() / "in/a.bin", dir() / "in/folder"}, shm.path(),
                            std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success, std::vector<std::string>{dir() / "in/a.bin"});
  EXPECT_EQ(read_file(shm / "a.bin"), std::string(200000, 'q'));
  EXPECT_FALSE(exists(dir() / "in/a.bin"));
  ASSERT_EQ(r->failed.size(), 1u);
  // A folder cannot be copied: it fails with EISDIR and nothing of it appears at the target.
  EXPECT_EQ(r->failed[0].reason, "复制失败: " + system_error_text(EISDIR));
  EXPECT_EQ(names_in(shm.path()), std::vector<std::string>{"a.bin"});
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "move");
  EXPECT_EQ(entries[0].size, 200000u);
}

TEST_F(MoveFiles, FailedArchiveAppendDoesNotFailTheFiling) {
  // The data folder lies below a regular file, so appending to the log fails; the file is still
  // filed and answered as a success.
  archive::Archive blocked(dir() / "blocker/data/harbix", real_fs(), m_clock);
  write_file(dir() / "blocker", "");
  write_file(dir() / "in/a.txt", "a");
  const auto r = move_files(blocked, {dir() / "in/a.txt"}, target(), std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->success.size(), 1u);
  EXPECT_TRUE(exists(target() + "/a.txt"));
}

// Two threads file 500 files of one name each into one folder at once: every file ends up
// under its own name, none is replaced, and each filing is in the log.
TEST_F(MoveFiles, TwoThreadsFilingSameNamesLoseNothing) {
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> batches(2);
  std::uint64_t bytes = 0;
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string path = dir() /
                               ("in" + std::to_string(t) + "/" + std::to_string(i) + "/same.txt");
      // Sizes run from 1 to 1000 bytes, each distinct, so the byte total, 1000 × 1001 / 2 =
      // 500500, matches only if no file replaced another.
      const std::string content(static_cast<size_t>(1 + t * kEach + i), 'a' + t);
      write_file(path, content);
      bytes += content.size();
      batches[t].push_back(path);
    }
  }
  // Placeholders, each overwritten by its thread's answer.
  std::vector<Result<MoveResult>> results(2, fail(""));
  std::thread a([&] {
    results[0] = move_files(archive(), batches[0], target(), std::nullopt, std::nullopt);
  });
  std::thread b([&] {
    results[1] = move_files(archive(), batches[1], target(), std::nullopt, std::nullopt);
  });
  a.join();
  b.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->success.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(r->failed.empty());
  }
  const auto names = names_in(target());
  EXPECT_EQ(names.size(), static_cast<size_t>(2 * kEach));
  std::uint64_t filed_bytes = 0;
  for (const auto& n : names) {
    struct stat st {};
    ASSERT_EQ(::stat((target() + "/" + n).c_str(), &st), 0);
    filed_bytes += static_cast<std::uint64_t>(st.st_size);
  }
  EXPECT_EQ(filed_bytes, bytes);
  EXPECT_EQ(log().size(), static_cast<size_t>(2 * kEach));
}

// A quit during a drop: the wait for a missing file ends at once, and no later file is begun;
// every file stays where it was.
TEST_F(MoveFiles, CancelledArchiveEndsTheWaitAndBeginsNoFurtherFile) {
  write_file(dir() / "in/a.txt", "a");
  write_file(dir() / "in/b.txt", "b");
  // The hook cancels once the clock has slept 600 ms, inside the wait for gone.txt.
  m_clock.set_sleep_hook([&](std::chrono::nanoseconds slept) {
    if (slept >= 600ms) m_archive.cancel();
  });
  const auto start = m_clock.monotonic();
  const auto r = move({dir() / "in/gone.txt", dir() / "in/a.txt", dir() / "in/b.txt"});
  ASSERT_TRUE(r.ok());
  // The wait ends at the cancel, well before its 2 s, and a.txt and b.txt, though present, are
  // never begun: all three fail with the quit reason and stay.
  EXPECT_LT(m_clock.monotonic() - start, 700ms);
  EXPECT_TRUE(r->success.empty());
  ASSERT_EQ(r->failed.size(), 3u);
  for (const auto& f : r->failed) EXPECT_EQ(f.reason, "程序正在退出，未归档") << f.path;
  EXPECT_EQ(read_file(dir() / "in/a.txt"), "a");
  EXPECT_EQ(read_file(dir() / "in/b.txt"), "b");
  EXPECT_FALSE(exists(target() + "/a.txt"));
  EXPECT_TRUE(log().empty());
}

}  // namespace
}  // namespace harbix::archive
