// The log as a file of the data folder: what stands in its place when it is not the user's own
// regular file, lines longer than any entry, and the records set aside while its lock could not
// be had.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "archive/archive_log.h"
#include "archive/archive_queries.h"
#include "archive/move_files.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::exists;
using harbix::testing::names_in;
using harbix::testing::read_file;
using harbix::testing::write_file;
namespace fs = std::filesystem;

ArchiveEntry entry(const std::string& id, const std::string& src, const std::string& dest) {
  ArchiveEntry e;
  e.id = id;
  e.ts = *parse_timestamp("2024-03-05T00:00:00Z");
  e.src = src;
  e.dest = dest;
  e.size = 1;
  e.action = "move";
  e.source = "zone";
  return e;
}

std::vector<std::string> ids(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

class LogFiles : public ::testing::Test, public DataDirTest {
 protected:
  void SetUp() override { fs::create_directories(data_dir()); }
};

// Every query and undo answers one clear error, and a filing's append writes nowhere: neither
// through a link nor into another user's file. The file filed stays filed.
TEST_F(LogFiles, ALogThatIsNoRegularFileOfTheUsersIsRefused) {
  const std::string not_regular = "读日志失败: 归档日志不是普通文件";
  const std::string not_own = "读日志失败: 归档日志不属于当前用户";
  const std::string outside = dir() / "notes.txt";
  const std::string own_log = write_entry_line(entry("e1", dir() / "back/a", dir() / "a")) + "\n";
  const bool root = ::geteuid() == 0;
  const struct {
    const char* what;
    std::function<void(const std::string& log)> make;
    std::string error;
    bool needs_root = false;
  } cases[] = {
      {"a link to the user's other file",
       [&](auto& log) {
         write_file(outside, own_log);
         fs::create_symlink(outside, log);
       },
       not_regular},
      {"a link to /dev/zero", [](auto& log) { fs::create_symlink("/dev/zero", log); }, not_regular},
      {"a device like /dev/zero",
       [](auto& log) { ASSERT_EQ(::mknod(log.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0); },
       not_regular, true},
      {"a FIFO", [](auto& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, not_regular},
      {"a folder", [](auto& log) { fs::create_directory(log); }, not_regular},
      {"another user's log",
       [&](auto& log) {
         write_file(log, own_log);
         ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
       },
       not_own, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;
    fs::remove_all(dir() / "in");
    fs::remove_all(dir() / "target");
    fs::remove(outside);
    fs::remove_all(log_path());
    write_file(dir() / "a", "archived");
    c.make(log_path());
    struct stat before {};
    ASSERT_EQ(::lstat(log_path().c_str(), &before), 0);

    const auto history = get_archive_history(archive(), std::nullopt);
    ASSERT_FALSE(history.ok());
    EXPECT_EQ(history.error(), c.error);
    const auto stats = get_archive_stats(archive());
    ASSERT_FALSE(stats.ok());
    EXPECT_EQ(stats.error(), c.error);
    const auto today = get_today_watch_entries(archive());
    ASSERT_FALSE(today.ok());
    EXPECT_EQ(today.error(), c.error);
    const Status undone = undo_archive(archive(), "e1");
    ASSERT_FALSE(undone.ok());
    EXPECT_EQ(undone.error(), c.error);
    EXPECT_TRUE(exists(dir() / "a")) << "undo touches no file";

    const std::string src = dir() / "in/report.pdf";
    write_file(src, "pdf");
    const auto filed = move_files(archive(), {src}, dir() / "target", std::nullopt, std::nullopt);
    ASSERT_TRUE(filed.ok());
    EXPECT_EQ(filed->success, std::vector<std::string>{src});
    EXPECT_EQ(read_file(dir() / "target/report.pdf"), "pdf");

    struct stat after {};
    ASSERT_EQ(::lstat(log_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    if (fs::exists(outside)) {
      EXPECT_EQ(read_file(outside), own_log) << "nothing appended there";
    }
    EXPECT_EQ(names_in(data_dir()),
              (std::vector<std::string>{"archive.log.jsonl", "archive.log.jsonl.lock"}));
  }
}

// A line longer than any entry (here a well-formed entry with a 2 MiB path, and a run of zeros
// with no line break) is no entry to any reader: the others read as ever, undo carries it over
// byte for byte, and the trim counts it as a line.
TEST_F(LogFiles, LinesLongerThanTheBoundArePassedOver) {
  const std::string huge = write_entry_line(entry("huge", "/" + std::string(2 << 20, 's'), "/d"));
  ASSERT_GT(huge.size(), kMaxLineBytes);
  const std::string zeros(3 << 20, '\0');
  write_file(dir() / "a", "archived");
  const std::string first = write_entry_line(entry("e1", "/s1", "/d1"));
  const std::string undoable = write_entry_line(entry("e2", dir() / "back/a", dir() / "a"));
  const std::string log = first + "\n" + huge + "\n" + zeros + "\n" + undoable + "\n" + huge;
  write_file(log_path(), log);

  EXPECT_EQ(ids(get_archive_history(archive(), std::nullopt).value()),
            (std::vector<std::string>{"e2", "e1"}));
  EXPECT_EQ(get_archive_stats(archive()).value().total_count, 2u);
  EXPECT_EQ(ids(read_archive_entries(log_path())), (std::vector<std::string>{"e1", "e2"}));

  ASSERT_TRUE(undo_archive(archive(), "e2").ok());
  ArchiveEntry reverted = entry("e2", dir() / "back/a", dir() / "a");
  reverted.reverted = true;
  EXPECT_TRUE(read_file(log_path()) == first + "\n" + huge + "\n" + zeros + "\n" +
                                           write_entry_line(reverted) + "\n" + huge + "\n");
  EXPECT_EQ(read_file(dir() / "back/a"), "archived");
}

TEST_F(LogFiles, ATrimCopiesLinesLongerThanTheBoundAsTheyAre) {
  const std::string huge = write_entry_line(entry("huge", "/" + std::string(2 << 20, 's'), "/d"));
  std::string log = huge + "\n";
  for (size_t i = 0; i < kTrimKeepLines + kCutEvery - 2; ++i)
    log += write_entry_line(entry("old-" + std::to_string(i), "/s", "/d")) + "\n";
  log += huge + "\n";
  write_file(log_path(), log);
  ASSERT_TRUE(append_archive_entry(archive(), "/new", "/dest", "move", "zone").ok());
  const std::string cut = read_file(log_path());
  const auto lines = split_lines(cut);
  ASSERT_EQ(lines.size(), kTrimKeepLines);
  EXPECT_TRUE(lines[lines.size() - 2] == huge);
  EXPECT_EQ(read_archive_entries(log_path()).back().src, "/new");
}

std::vector<std::string> aside_names(const std::string& folder) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(folder))
    if (name.starts_with("archive.log.jsonl.aside-")) out.push_back(name);
  return out;
}

// Records set aside reach the log at the next start in the order they were set aside, each once:
// also one that an earlier start added before it could remove its file. A file of that name
// that this program did not write (a link) is neither read nor removed.
TEST_F(LogFiles, RecordsSetAsideAreAddedOnceAtTheNextStart) {
  const std::string a = write_entry_line(entry("a", "/s", "/d")) + "\n";
  const std::string b = write_entry_line(entry("b", "/s", "/d")) + "\n";
  const std::string c = write_entry_line(entry("c", "/s", "/d")) + "\n";
  const std::string logged = write_entry_line(entry("logged", "/s", "/d")) + "\n";
  write_file(log_path(), logged);
  for (const std::string* line : {&a, &b, &c}) ASSERT_TRUE(set_record_aside(archive(), *line).ok());
  auto aside = aside_names(data_dir());
  ASSERT_EQ(aside.size(), 3u);
  EXPECT_EQ(read_file(data_dir() + "/" + aside[0]), a);
  // The first was added by a start that was killed before it removed its file.
  ASSERT_TRUE(real_fs().append_file(log_path(), a).ok());
  const std::string outside = dir() / "elsewhere.txt";
  write_file(outside, c);
  fs::create_symlink(outside, data_dir() + "/archive.log.jsonl.aside-0-x");
  // Nothing a killed writer left under a temporary name either.
  write_file(data_dir() + "/.harbix-tmp-999999999-0", b);

  Archive next(data_dir(), real_fs(), real_clock());
  tidy_data_folder(next);
  EXPECT_EQ(read_file(log_path()), logged + a + b + c);
  EXPECT_EQ(aside_names(data_dir()), std::vector<std::string>{"archive.log.jsonl.aside-0-x"});
  EXPECT_EQ(read_file(outside), c);
  EXPECT_FALSE(exists(data_dir() + "/.harbix-tmp-999999999-0"));
  // Once added, the next appends go to the log alone.
  ASSERT_TRUE(append_archive_entry(next, "/later", "/d", "move", "zone").ok());
  EXPECT_EQ(read_archive_entries(log_path()).size(), 5u);
}

}  // namespace
}  // namespace harbix::archive
