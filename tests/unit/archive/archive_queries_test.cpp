/*
 * Tests the queries on the archive log: history, newest first and capped by a limit, and today's
 * watch entries and counts by the UTC date of the archive's clock. It also tests undo, which moves
 * an archived file back and rewrites that entry's line as reverted. History read from the file's
 * end is checked against a model that splits the whole text, across buffer-sized lines and a log
 * of a million lines. Undo is checked for the order of its refusals, for file failures injected
 * through FaultFs, for changing only its own line, and for running while other threads append.
 */
#include "archive/archive_queries.h"

#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/system_error.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::exists;
using harbix::testing::FaultFs;
using harbix::testing::read_file;
using harbix::testing::TempDir;
using harbix::testing::write_file;
using namespace std::chrono_literals;

// A UTC time point from a date plus whole seconds.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, std::chrono::seconds t) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + t;
}

// Builds an entry with every field given. The timestamp must parse, since the result is
// dereferenced.
ArchiveEntry entry(std::string id, std::string ts, std::string src, std::string dest,
                   std::string action = "move", std::string source = "zone", bool reverted = false,
                   std::uint64_t size = 1) {
  ArchiveEntry e;
  e.id = std::move(id);
  e.ts = *parse_timestamp(ts);
  e.src = std::move(src);
  e.dest = std::move(dest);
  e.size = size;
  e.action = std::move(action);
  e.source = std::move(source);
  e.reverted = reverted;
  return e;
}

std::vector<std::string> ids(const std::vector<ArchiveEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

class ArchiveQueries : public ::testing::Test, public DataDirTest {
 protected:
  // Each line gets its "\n", so the log ends with a line break.
  void write_log(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_file(log_path(), text);
  }
  static std::string line(const ArchiveEntry& e) { return write_entry_line(e); }
};

// Without a log, history and today's entries are empty and stats are all zero, shown in their JSON
// key order. Undo, though, fails with a read error naming ENOENT.
TEST_F(ArchiveQueries, WithoutALog) {
  EXPECT_TRUE(get_archive_history(archive(), std::nullopt).value().empty());
  EXPECT_TRUE(get_today_watch_entries(archive()).value().empty());
  EXPECT_EQ(get_archive_stats(archive()).value(), ArchiveStats{});
  EXPECT_EQ(json::write_compact(get_archive_stats(archive()).value().to_json()),
            R"({"total_count":0,"total_bytes":0,"today_count":0,"reverted_count":0})");
  const Status s = undo_archive(archive(), "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "读日志失败: " + system_error_text(ENOENT));
}

// History comes newest first: limit 3 gives 5, 4, 3. Limit 0 gives none, and a limit over the
// count or no limit gives all five.
TEST_F(ArchiveQueries, HistoryLimits) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 5; ++i) {
    lines.push_back(line(entry(std::to_string(i), "2024-03-05T00:00:00Z", "/s", "/d")));
  }
  write_log(lines);
  using V = std::vector<std::string>;
  const struct {
    std::optional<std::uint64_t> limit;
    V expected;
  } cases[] = {
      {3, {"5", "4", "3"}},
      {0, {}},
      {10, {"5", "4", "3", "2", "1"}},
      {std::nullopt, {"5", "4", "3", "2", "1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(get_archive_history(archive(), c.limit).value()), c.expected);
}

// Torn, non-UTF-8 and empty lines are passed over by history and by stats alike, leaving 3
// entries.
TEST_F(ArchiveQueries, UnreadableLinesAreSkippedEverywhere) {
  write_log({line(entry("1", "2024-03-05T00:00:00Z", "/s", "/d")),
             R"({"id":"torn","ts":"2024-03-05T00:00:00Z","sr)", "{\"id\":\"\xFF\"}",
             line(entry("2", "2024-03-05T00:00:00Z", "/s", "/d")), "",
             line(entry("3", "2024-03-05T00:00:00Z", "/s", "/d"))});
  EXPECT_EQ(ids(get_archive_history(archive(), std::nullopt).value()),
            (std::vector<std::string>{"3", "2", "1"}));
  EXPECT_EQ(get_archive_stats(archive()).value().total_count, 3u);
}

// History as a read of the whole log gives it: every line split off, the last first, each read
// as an entry or passed over.
std::vector<ArchiveEntry> history_of_whole_text(const std::string& text, std::uint64_t limit) {
  std::vector<ArchiveEntry> out;
  const auto lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < limit; ++it) {
    if (auto e = read_entry_line(*it)) out.push_back(std::move(*e));
  }
  return out;
}

// Read from the end through a buffer smaller than some lines, history answers what the whole
// text gives: line ends, torn and empty lines, and lines that cross the buffer's edges.
TEST_F(ArchiveQueries, HistoryFromTheEndAnswersAsTheWholeText) {
  const auto e = [](const std::string& id, size_t src_bytes = 10) {
    return write_entry_line(
        entry(id, "2024-03-05T00:00:00Z", "/" + std::string(src_bytes, 's'), "/d"));
  };
  const std::string torn = R"({"id":"torn","ts":"2024-03-05T00:00:00Z","sr)";
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += e("m" + std::to_string(i), static_cast<size_t>(i % 97) * 7) + "\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one line without its line break", e("1")},
      {"a line break alone", "\n"},
      {"starts with empty lines", "\n\n" + e("1") + "\n"},
      {"CRLF lines, the last without its line break", e("1") + "\r\n" + e("2") + "\r\n" + e("3")},
      {"a CR not before a line break stays", e("1") + "\n" + e("2") + "\r"},
      {"torn, not UTF-8 and empty lines",
       e("1") + "\n" + torn + "\n\xFF" + e("x") + "\n\n" + e("2") + "\n" + torn},
      {"a line over many buffers", e("1") + "\n" + e("long", 300'000) + "\r\n" + e("2") + "\n"},
      {"a long last line", e("1") + "\n" + e("long", 200'000)},
      {"lines across buffer edges", many},
  };
  for (const auto& c : cases) {
    write_file(log_path(), c.text);
    // Limits of 1, 2 and 50, and one above any line count here, so every entry is wanted.
    for (const std::uint64_t limit : {1u, 2u, 50u, 100'000u}) {
      EXPECT_EQ(get_archive_history(archive(), limit).value(), history_of_whole_text(c.text, limit))
          << c.name << ", limit " << limit;
    }
  }
}

// A log of 1,000,000 lines, most of them torn: the newest entries, also when the answer has to
// walk back through every line.
TEST_F(ArchiveQueries, HistoryOfAMillionLines) {
  std::string text;
  text.reserve(20'000'000);
  std::vector<ArchiveEntry> newest_first;
  // Every 1,000th line is a whole entry, 1,000 in all; the rest are the same torn start.
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 1000 == 0) {
      // Inserting at the front keeps the model newest first.
      newest_first.insert(newest_first.begin(),
                          entry("e" + std::to_string(i), "2024-03-05T00:00:00Z", "/s", "/d"));
      text += line(newest_first.front());
    } else {
      text += "{\"id\":\"t";
    }
    text += '\n';
  }
  write_file(log_path(), text);
  const auto history = get_archive_history(archive(), 50).value();
  EXPECT_EQ(history, std::vector<ArchiveEntry>(newest_first.begin(), newest_first.begin() + 50));
  // 5,000 exceeds the 1,000 entries, so the read must walk back through every line and return them
  // all.
  EXPECT_EQ(get_archive_history(archive(), 5000).value(), newest_first);
}

// Stats are total_count, total_bytes, today_count, reverted_count, and the sizes sum to 150. At
// 23:59:59 on 5 March four entries fall on that UTC date; the dedup at 07:59+08:00 on the 6th is
// 23:59Z on the 5th. Today's watch entries leave out the zone entry but keep reverted and dedup
// ones, in log order.
TEST_F(ArchiveQueries, TodayIsTheUtcDate) {
  write_log({
      line(entry("zone-late", "2024-03-05T23:30:00Z", "/s", "/d", "move", "zone", false, 10)),
      line(entry("watch-late", "2024-03-05T23:30:00Z", "/s", "/d", "move", "watch", false, 20)),
      line(entry("watch-reverted", "2024-03-05T12:00:00Z", "/s", "/d", "move", "watch", true, 30)),
      line(entry("watch-dedup", "2024-03-06T07:59:00+08:00", "/s", "/d", "dedup", "watch", false,
                 40)),
      line(entry("watch-old", "2024-03-04T23:59:59Z", "/s", "/d", "copy", "watch", false, 50)),
  });
  const struct {
    std::chrono::system_clock::time_point now;
    std::vector<std::string> today_watch;
    ArchiveStats stats;
  } cases[] = {
      {at(2024, 3, 5, 23h + 59min + 59s),
       {"watch-late", "watch-reverted", "watch-dedup"},
       {5, 150, 4, 1}},
      {at(2024, 3, 6, 0s), {}, {5, 150, 0, 1}},
      {at(2024, 3, 4, 16h), {"watch-old"}, {5, 150, 1, 1}},
  };
  // Each case gets an archive whose clock stands at that moment.
  for (const auto& c : cases) {
    ManualClock clock(c.now);
    const Archive at_that_time(data_dir(), real_fs(), clock);
    EXPECT_EQ(ids(get_today_watch_entries(at_that_time).value()), c.today_watch);
    EXPECT_EQ(get_archive_stats(at_that_time).value(), c.stats);
  }
}

// Each refusal, with files and log left as they were; cases that fail several tests show that
// the earlier test answers.
TEST_F(ArchiveQueries, UndoRefusalsInOrder) {
  const std::string src = dir() / "back/a.txt";
  const std::string dest = dir() / "archive/a.txt";
  const std::string ts = "2024-03-05T00:00:00Z";
  struct Case {
    const char* name;
    ArchiveEntry e;
    bool dest_exists;
    bool src_exists;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unknown id", entry("other", ts, src, dest), true, false, "找不到该条记录"},
      {"reverted", entry("id", ts, src, dest, "move", "zone", true), true, false, "已经撤销过了"},
      {"reverted dedup", entry("id", ts, src, dest, "dedup", "zone", true), false, true,
       "已经撤销过了"},
      {"dedup", entry("id", ts, src, dest, "dedup"), true, false,
       "去重操作无需撤销：目标文件保留，源文件已是重复副本"},
      {"dedup, dest missing", entry("id", ts, src, dest, "dedup"), false, true,
       "去重操作无需撤销：目标文件保留，源文件已是重复副本"},
      {"dest missing", entry("id", ts, src, dest), false, true,
       "归档目标文件不存在（可能被移动或删除）"},
      {"src taken", entry("id", ts, src, dest), true, true, "原路径已有同名文件，无法还原"},
      {"copy entry, source kept", entry("id", ts, src, dest, "copy", "watch"), true, true,
       "原路径已有同名文件，无法还原"},
      {"src folder is a file", entry("id", ts, dir() / "file/sub/a.txt", dest), true, false,
       "创建原目录失败: " + system_error_text(ENOTDIR)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir() / "back");
    std::filesystem::remove_all(dir() / "archive");
    // A regular file stands where a source folder would go, so making file/sub fails with ENOTDIR.
    write_file(dir() / "file", "in the way");
    if (c.dest_exists) write_file(dest, "archived");
    if (c.src_exists) write_file(src, "original");
    // The second line shares the id but lacks fields, so it is unreadable and must not be taken as
    // the entry.
    write_log({line(c.e), R"({"id":"id","extra":1})"});
    const std::string before = read_file(log_path());
    const Status s = undo_archive(archive(), "id");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.expected) << c.name;
    // A refusal leaves the log and both files exactly as they were.
    EXPECT_EQ(read_file(log_path()), before) << c.name;
    EXPECT_EQ(exists(dest), c.dest_exists) << c.name;
    EXPECT_EQ(exists(src), c.src_exists) << c.name;
    if (c.src_exists) {
      EXPECT_EQ(read_file(src), "original") << c.name;
    }
  }
}

TEST_F(ArchiveQueries, UndoFileFailuresThroughTheSeam) {
  const std::string src = dir() / "back/a.txt";
  const std::string dest = dir() / "archive/a.txt";
  // Limits each fault to the archived file's path.
  const auto is_dest = [dest](const std::string& p) { return p == dest; };
  const struct {
    const char* name;
    std::function<void(FaultFs&)> arm;
    std::string expected;
    bool at_src;
    bool at_dest;
  } cases[] = {
      {"copy back fails",
       [&](FaultFs& fs) {
         // EXDEV on the rename forces the copy-back path, as between file systems.
         fs.fail(FaultFs::Op::rename_noreplace, EXDEV, is_dest);
         fs.fail(FaultFs::Op::copy_file, EIO);
       },
       "还原复制失败: " + system_error_text(EIO), false, true},
      {"archived file replaced by a newer version during the copy back",
       [&](FaultFs& fs) {
         fs.fail(FaultFs::Op::rename_noreplace, EXDEV, is_dest);
         // After the copy, overwrites the archived file, as if it changed during the copy; undo
         // must see this and refuse.
         fs.after(FaultFs::Op::copy_file,
                  [](const std::string& p) { harbix::testing::save_over(p, "newer"); });
       },
       "还原复制失败: 源文件在复制期间被修改", false, true},
      {"archived copy cannot be removed",
       [&](FaultFs& fs) {
         fs.fail(FaultFs::Op::rename_noreplace, EXDEV, is_dest);
         // The copy back succeeds but the archived copy cannot be removed, so both files exist.
         fs.fail(FaultFs::Op::remove, EACCES, is_dest);
       },
       "删除归档文件失败: " + system_error_text(EACCES), true, true},
      {"log cannot be written back",
       [&](FaultFs& fs) { fs.fail(FaultFs::Op::replace_file, ENOSPC); },
       "写回日志失败: " + system_error_text(ENOSPC), true, false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir() / "back");
    std::filesystem::remove_all(dir() / "archive");
    write_file(dest, "archived");
    write_log({line(entry("id", "2024-03-05T00:00:00Z", src, dest))});
    const std::string before = read_file(log_path());
    FaultFs fs;
    c.arm(fs);
    Archive failing(data_dir(), fs, real_clock());
    const Status s = undo_archive(failing, "id");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.expected) << c.name;
    EXPECT_EQ(read_file(log_path()), before) << c.name;
    EXPECT_EQ(exists(src), c.at_src) << c.name;
    EXPECT_EQ(exists(dest), c.at_dest) << c.name;
    // "back" must be empty whenever the source is absent, so no partial copy is left behind.
    EXPECT_EQ(std::filesystem::directory_iterator(dir() / "back") ==
                  std::filesystem::directory_iterator(),
              !c.at_src)
        << c.name << ": no temporary file is left";
  }
}

// Only the undone entry's line is written anew, in the writer's form; every other line stays
// byte for byte, lines that no reader can use included (a "\r" before its "\n" goes, as in the
// trim).
TEST_F(ArchiveQueries, UndoRewritesOnlyTheUndoneLine) {
  // The source's two parent folders do not exist, so undo has to create them.
  const std::string src = dir() / "gone/deeper/a.txt";
  const std::string dest = dir() / "archive/a.txt";
  write_file(dest, "archived");
  const ArchiveEntry first = entry("id", "2024-03-05T08:00:00+08:00", src, dest);
  // A later line shares the id, but its destination does not exist. Undo succeeding shows the
  // first line is the one undone.
  const ArchiveEntry twin = entry("id", "2024-03-05T00:00:01Z", dir() / "twin", dir() / "nowhere");
  const ArchiveEntry other = entry("o", "2024-03-05T00:00:02Z", "/s", "/d");
  // Inserts an unknown key just before the closing brace.
  const auto with_extra = [](std::string l) { return l.insert(l.size() - 1, R"(,"extra":true)"); };
  std::string offset_line = with_extra(line(first));
  // The undone line carries an offset timestamp and an unknown key, so its rewrite shows the
  // writer's form.
  offset_line.replace(offset_line.find("2024-03-05T00:00:00Z"), 20, "2024-03-05T08:00:00+08:00");
  std::string other_offset = line(other);
  other_offset.replace(other_offset.find("2024-03-05T00:00:02Z"), 20, "2024-03-05T08:00:02+08:00");
  const std::string not_utf8 = line(entry("n", "2024-03-05T00:00:03Z", "/s/\xFF\xFE.png", "/d"));
  ASSERT_NE(not_utf8.find('\xFF'), std::string::npos);
  // Unreadable text, the twin, lines with an unknown key, an offset or a non-UTF-8 source, a line
  // with a bad id, and an empty line: all must stay byte for byte.
  const std::vector<std::string> kept = {
      "cut off {",         line(twin), with_extra(line(other)), other_offset, not_utf8,
      "{\"id\":\"\xFF\"}", ""};
  std::string log = offset_line + "\n";
  for (const std::string& l : kept) log += l + "\n";
  write_file(log_path(), log + "crlf\r\n");

  ASSERT_TRUE(undo_archive(archive(), "id").ok());
  EXPECT_EQ(read_file(src), "archived");
  EXPECT_FALSE(exists(dest));
  ArchiveEntry reverted = first;
  reverted.reverted = true;
  // Rewritten in the writer's form: UTC timestamp, unknown key dropped, reverted true.
  std::string expected = line(reverted) + "\n";
  for (const std::string& l : kept) expected += l + "\n";
  EXPECT_EQ(read_file(log_path()), expected + "crlf\n");
  EXPECT_TRUE(archive().restored().is_marked(src));
  EXPECT_TRUE(archive().restored().is_marked(src)) << "a mark is not used up by the first look";

  // The second undo finds the first line again, now reverted, and refuses; the twin is not taken
  // instead.
  const Status again = undo_archive(archive(), "id");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "已经撤销过了");
}

TEST_F(ArchiveQueries, UndoAcrossFileSystemsCopiesBack) {
  // Runs only when /dev/shm is on another device, so a rename cannot work and the file has to be
  // copied back.
  if (!harbix::testing::shm_is_other_device(dir().path())) GTEST_SKIP() << "same device";
  TempDir shm("/dev/shm");
  const std::string src = dir() / "back/a.bin";
  const std::string dest = shm / "a.bin";
  write_file(dest, std::string(100000, 'z'));
  write_log({line(entry("id", "2024-03-05T00:00:00Z", src, dest))});
  ASSERT_TRUE(undo_archive(archive(), "id").ok());
  EXPECT_EQ(read_file(src), std::string(100000, 'z'));
  EXPECT_FALSE(exists(dest));
  EXPECT_TRUE(read_archive_entries(log_path()).at(0).reverted);
}

// 20 undos rewrite the log while 4 threads append 150 lines each. All 620 lines must survive and
// read as entries, with exactly 20 reverted; the count is far below the trim's limits.
TEST_F(ArchiveQueries, UndoWhileFourThreadsAppend) {
  constexpr int kUndone = 20, kThreads = 4, kEach = 150;
  std::vector<std::string> lines;
  for (int i = 0; i < kUndone; ++i) {
    const std::string dest = dir() / ("archive/" + std::to_string(i));
    write_file(dest, "x");
    lines.push_back(line(entry("u" + std::to_string(i), "2024-03-05T00:00:00Z",
                               dir() / ("back/" + std::to_string(i)), dest)));
  }
  write_log(lines);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        (void)append_archive_entry(archive(), "/w/" + std::to_string(t) + "/" + std::to_string(i),
                                   "/d", "move", "watch");
    });
  }
  for (int i = 0; i < kUndone; ++i)
    EXPECT_TRUE(undo_archive(archive(), "u" + std::to_string(i)).ok()) << i;
  for (auto& th : threads) th.join();

  const std::string text = read_file(log_path());
  const auto all = split_lines(text);
  ASSERT_EQ(all.size(), static_cast<size_t>(kUndone + kThreads * kEach));
  size_t reverted = 0;
  for (auto l : all) {
    const auto e = read_entry_line(l);
    ASSERT_TRUE(e.has_value()) << l;
    // The bool adds 1 for each reverted entry.
    reverted += e->reverted;
  }
  EXPECT_EQ(reverted, static_cast<size_t>(kUndone));
}

}  // namespace
}  // namespace harbix::archive
