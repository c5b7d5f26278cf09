/*
 * Tests the archive log's text forms and its append. Timestamps are written and read as RFC 3339
 * in UTC, and entry ids are built from two clock readings. Each entry is one compact JSON line,
 * and its reader refuses anything out of form. Appends create the data folder, keep torn lines
 * apart, undo a partial write on a full disk, and trim a grown log to its last kTrimKeepLines
 * lines. The ArchiveAppend fixture pins the clock so ids and timestamps in expected lines are
 * fixed. The trim tests build logs of exact byte and line counts with filler() and see a cut as a
 * change of the log's inode.
 */
#include "archive/archive_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_queries.h"
#include "archive_support.h"

namespace harbix::archive {
namespace {

using harbix::testing::DataDirTest;
using harbix::testing::read_file;
using harbix::testing::write_file;
using std::chrono::sys_days;
using namespace std::chrono_literals;

// Builds a UTC time point from a date plus a time of day. The offset is cast to the system clock's
// own tick, so nanosecond offsets stay exact where that clock counts nanoseconds.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d,
                                         std::chrono::nanoseconds t) {
  return sys_days{std::chrono::year{y} / m / d} +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(t);
}

// A zero fraction is left out; otherwise it takes 3, 6 or 9 digits, the fewest that hold it
// exactly: 120ms gives ".120", 123400us ".123400", 1ns ".000000001". Each text must also parse
// back to the same timestamp.
TEST(ArchiveTimestamp, FractionIsLeftOutOrShortestExact) {
  const struct {
    std::chrono::nanoseconds past_second;
    const char* text;
  } cases[] = {
      {0ns, "2024-03-05T01:02:03Z"},
      {120ms, "2024-03-05T01:02:03.120Z"},
      {123400us, "2024-03-05T01:02:03.123400Z"},
      {123456700ns, "2024-03-05T01:02:03.123456700Z"},
      {1ns, "2024-03-05T01:02:03.000000001Z"},
  };
  for (const auto& c : cases) {
    const auto t = at(2024, 3, 5, 1h + 2min + 3s + c.past_second);
    EXPECT_EQ(format_timestamp(to_timestamp(t)), c.text);
    EXPECT_EQ(parse_timestamp(c.text), to_timestamp(t)) << c.text;
  }
  // A time before 1970 still gets a positive fraction: half a second before midnight reads
  // 23:59:59.500.
  EXPECT_EQ(format_timestamp(to_timestamp(at(1969, 12, 31, 23h + 59min + 59s + 500ms))),
            "1969-12-31T23:59:59.500Z");
}

// Offsets are turned into UTC, and 01:00+08:00 falls on the day before. Lowercase t and z and a
// space separator are taken, and digits past nine are cut, not rounded. Refused: impossible dates,
// hour 24, no seconds, no offset, an empty fraction, an offset without its colon, a trailing
// blank, a two-digit year, and a time that lands before year 0000 once converted.
TEST(ArchiveTimestamp, ReadsRfc3339AndConvertsOffsets) {
  // Failing parses become "unreadable", so every case compares a single string.
  const auto utc = [](const char* s) {
    const auto t = parse_timestamp(s);
    return t ? format_timestamp(*t) : std::string("unreadable");
  };
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-03-05T08:00:00+08:00", "2024-03-05T00:00:00Z"},
      {"2024-03-05T01:00:00+08:00", "2024-03-04T17:00:00Z"},
      {"2024-03-04T23:30:00-01:30", "2024-03-05T01:00:00Z"},
      {"2024-03-05t01:02:03.5z", "2024-03-05T01:02:03.500Z"},
      {"2024-03-05 01:02:03Z", "2024-03-05T01:02:03Z"},
      {"2024-03-05T01:02:03.1234567891Z", "2024-03-05T01:02:03.123456789Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", "unreadable"},
      {"2024-13-01T00:00:00Z", "unreadable"},
      {"2024-03-05T24:00:00Z", "unreadable"},
      {"2024-03-05T01:02Z", "unreadable"},
      {"2024-03-05T01:02:03", "unreadable"},
      {"2024-03-05T01:02:03.Z", "unreadable"},
      {"2024-03-05T01:02:03+0800", "unreadable"},
      {"2024-03-05T01:02:03Z ", "unreadable"},
      {"24-03-05T01:02:03Z", "unreadable"},
      {"0000-01-01T00:00:00+00:01", "unreadable"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc(c.in), c.out) << c.in;
}

// The id is the first time's milliseconds since 1970, a dash, then six hex digits: the low 24 bits
// of the second time's nanoseconds within its second. 120,000,000 ns is 0x7270E00, giving
// "270e00"; 999,999,999 is 0x3B9AC9FF, giving "9ac9ff". A whole second gives zeros, and so does a
// time before 1970.
TEST(ArchiveEntryId, MillisecondsAndMaskedNanoseconds) {
  const auto t = at(2024, 3, 5, 1h + 2min + 3s + 120ms);
  EXPECT_EQ(make_entry_id(t, t), "1709600523120-270e00");
  EXPECT_EQ(make_entry_id(t, at(2024, 3, 5, 1h)), "1709600523120-000000");
  EXPECT_EQ(make_entry_id(t, at(2024, 3, 5, 999999999ns)), "1709600523120-9ac9ff");
  EXPECT_EQ(make_entry_id(t, at(1969, 12, 31, 23h + 500ms)), "1709600523120-000000");
}

// An entry whose source needs every kind of escape (non-ASCII, quotes, a backslash, a newline) and
// whose size is the largest 64-bit value, 2^64 - 1.
ArchiveEntry sample_entry() {
  ArchiveEntry e;
  e.id = "1709600523120-270e00";
  e.ts = to_timestamp(at(2024, 3, 5, 1h + 2min + 3s + 120ms));
  e.src = "/home/me/下载/a \"b\"\\c\n.png";
  e.dest = "/归档/a.png";
  e.size = 18446744073709551615u;
  e.action = "move";
  e.source = "zone";
  return e;
}

TEST(ArchiveLine, WriterFormAndRoundTrip) {
  const ArchiveEntry e = sample_entry();
  const std::string line = write_entry_line(e);
  // Non-ASCII text stays raw UTF-8, while quotes, backslash and newline are escaped. The size is
  // plain digits, and "reverted" is written even when false.
  EXPECT_EQ(line,
            "{\"id\":\"1709600523120-270e00\",\"ts\":\"2024-03-05T01:02:03.120Z\","
            "\"src\":\"/home/me/下载/a \\\"b\\\"\\\\c\\n.png\",\"dest\":\"/归档/a.png\","
            "\"size\":18446744073709551615,\"action\":\"move\",\"source\":\"zone\","
            "\"reverted\":false}");
  EXPECT_EQ(read_entry_line(line), e);
  // The line writer and the general JSON writer over to_json() must give identical bytes.
  EXPECT_EQ(json::write_compact(e.to_json()), line);

  // The line is written as the record's value is: escapes, sizes and marks of every kind.
  std::vector<ArchiveEntry> others(4, e);
  others[0].reverted = true;
  others[1].size = 0;
  // The literal has nine characters; the length 10 takes its terminating NUL as well, so the
  // source holds control bytes, DEL, a quote and a zero byte.
  others[1].src = std::string("\x01\x1f\t\r\b\f/\x7f\"", 10);
  others[2].ts = to_timestamp(at(1970, 1, 1, 0s));
  others[2].action = "dedup";
  others[2].source = "watch";
  // A default entry, to show empty fields also round-trip.
  others[3] = ArchiveEntry{};
  for (const ArchiveEntry& other : others) {
    const std::string written = write_entry_line(other);
    EXPECT_EQ(written, json::write_compact(other.to_json()));
    EXPECT_EQ(read_entry_line(written), other) << written;
  }
}

// Every readable case carries size 5. Unknown keys are passed over, and a missing "reverted" reads
// as false. The size must be a non-negative integer within 64 bits, with no fraction or exponent.
// Duplicate keys, a null or text "reverted", and a key in other case make the line unreadable.
// Nesting of 128 brackets in an unknown value is refused and 126 taken, so the depth limit lies
// between. Arrays are read by position: seven fields, or eight with "reverted" last.
TEST(ArchiveLine, ReaderIsStrict) {
  const std::string head = R"({"id":"1","ts":"2024-03-05T01:02:03Z","src":"/a","dest":"/b",)";
  const struct {
    const char* name;
    std::string line;
    bool readable;
    bool reverted;
  } cases[] = {
      // clang-format off
      {"complete", head + R"("size":5,"action":"move","source":"zone","reverted":true})", true, true},
      {"without reverted", head + R"("size":5,"action":"move","source":"zone"})", true, false},
      {"extra key", head + R"("size":5,"action":"x","source":"y","more":[1,{}]})", true, false},
      {"blanks around", " \t" + head + R"("size":5,"action":"move","source":"zone"} )", true, false},
      {"missing size", head + R"("action":"move","source":"zone"})", false, false},
      {"negative size", head + R"("size":-1,"action":"move","source":"zone"})", false, false},
      {"fraction size", head + R"("size":1.5,"action":"move","source":"zone"})", false, false},
      {"exponent size", head + R"("size":1e3,"action":"move","source":"zone"})", false, false},
      {"size too big", head + R"("size":18446744073709551616,"action":"move","source":"zone"})", false, false},
      {"size as text", head + R"("size":"5","action":"move","source":"zone"})", false, false},
      {"duplicate key", head + R"("size":5,"action":"move","source":"zone","src":"/c"})", false, false},
      {"null reverted", head + R"("size":5,"action":"move","source":"zone","reverted":null})", false, false},
      {"text reverted", head + R"("size":5,"action":"move","source":"zone","reverted":"true"})", false, false},
      {"number action", head + R"("size":5,"action":1,"source":"zone"})", false, false},
      {"key case", head + R"("Size":5,"action":"move","source":"zone"})", false, false},
      {"bad ts", R"({"id":"1","ts":"yesterday","src":"/a","dest":"/b","size":5,"action":"move","source":"zone"})", false, false},
      {"trailing text", head + R"("size":5,"action":"move","source":"zone"}x)", false, false},
      {"cut off", head + R"("size":5,"act)", false, false},
      {"not utf-8", head + "\"size\":5,\"action\":\"m\xFF\",\"source\":\"zone\"}", false, false},
      // Values of unknown keys are checked as strictly as the known ones.
      {"extra key not utf-8", head + "\"size\":5,\"action\":\"m\",\"source\":\"z\",\"x\":\"\xFF\"}", false, false},
      {"extra key lone surrogate", head + R"("size":5,"action":"m","source":"z","x":"\uD800"})", false, false},
      {"extra key nested too deep",
       head + R"("size":5,"action":"m","source":"z","x":)" + std::string(128, '[') + std::string(128, ']') + "}",
       false, false},
      {"extra key nested deep", head + R"("size":5,"action":"m","source":"z","x":)" + std::string(126, '[') +
                                    std::string(126, ']') + "}",
       true, false},
      {"array of 7", R"(["1","2024-03-05T01:02:03Z","/a","/b",5,"move","zone"])", true, false},
      {"array of 8", R"(["1","2024-03-05T01:02:03Z","/a","/b",5,"move","zone",true])", true, true},
      {"array of 6", R"(["1","2024-03-05T01:02:03Z","/a","/b",5,"move"])", false, false},
      {"array of 9", R"(["1","2024-03-05T01:02:03Z","/a","/b",5,"move","zone",true,1])", false, false},
      {"not an object", R"("entry")", false, false},
      {"empty", "", false, false},
      // clang-format on
  };
  for (const auto& c : cases) {
    const auto e = read_entry_line(c.line);
    EXPECT_EQ(e.has_value(), c.readable) << c.name;
    // Fields are checked only where reader and case agree on readability, so one wrong answer does
    // not add failures for fields.
    if (e && c.readable) {
      EXPECT_EQ(e->reverted, c.reverted) << c.name;
      EXPECT_EQ(e->size, 5u) << c.name;
    }
  }
}

// A final line break ends the last line without adding an empty one, and "\r\n" counts as a single
// break. A lone "\r" stays in its line. The empty text has no lines, while "\n" alone has one
// empty line.
TEST(ArchiveLine, SplitLikeTheTrim) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{});
  EXPECT_EQ(split_lines("a"), V{"a"});
  EXPECT_EQ(split_lines("a\n"), V{"a"});
  EXPECT_EQ(split_lines("a\r\nb\r"), (V{"a", "b\r"}));
  EXPECT_EQ(split_lines("a\n\n\nb\n"), (V{"a", "", "", "b"}));
  EXPECT_EQ(split_lines("\n"), V{""});
}

class ArchiveAppend : public ::testing::Test, public DataDirTest {
 protected:
  // The clock is declared before the archive because members are built in declaration order and
  // the archive is handed the clock.
  ManualClock m_clock{at(2024, 3, 5, 1h + 2min + 3s + 120ms)};
  Archive m_archive{data_dir(), real_fs(), m_clock};
};

// The data folder is made with mode 0700 and the log with 0600. The recorded size is the
// destination file's, 5 bytes here.
TEST_F(ArchiveAppend, FirstAppendCreatesTheDataFolderAndOneLine) {
  write_file(dir() / "dest.png", "12345");
  EXPECT_TRUE(
      append_archive_entry(m_archive, dir() / "src.png", dir() / "dest.png", "move", "zone").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "data/harbix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(log_path()),
            "{\"id\":\"1709600523120-270e00\",\"ts\":\"2024-03-05T01:02:03.120Z\",\"src\":\"" +
                (dir() / "src.png") + "\",\"dest\":\"" + (dir() / "dest.png") +
                "\",\"size\":5,\"action\":\"move\",\"source\":\"zone\",\"reverted\":false}\n");

  // The destination does not exist, yet the append succeeds and records size 0.
  EXPECT_TRUE(
      append_archive_entry(m_archive, dir() / "x", dir() / "missing", "dedup", "watch").ok());
  const auto entries = read_archive_entries(log_path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(entries[1].action, "dedup");
  EXPECT_EQ(entries[1].source, "watch");
}

// A FIFO in the log's place is a log that cannot be opened: the append returns at once.
TEST_F(ArchiveAppend, FifoAtTheLogPathDoesNotHoldTheAppend) {
  std::filesystem::create_directories(data_dir());
  ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
  // The append runs on its own thread so an open that blocks on the FIFO cannot hang the test
  // body.
  auto done = std::async(std::launch::async, [&] {
    (void)append_archive_entry(m_archive, "/a", "/b", "move", "zone");
  });
  const bool returned = done.wait_for(5s) == std::future_status::ready;
  if (!returned) {
    // Let the blocked open through, so the test can end.
    const int reader = ::open(log_path().c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    ::close(reader);
  }
  EXPECT_TRUE(returned);
  struct stat st {};
  // lstat looks at the path itself: the append must have left the FIFO in place, not replaced it.
  ASSERT_EQ(::lstat(log_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A line without its line break (a crash mid-append, or another writer's full disk) stays a
// line of its own: the next entry starts a fresh line and is read.
TEST_F(ArchiveAppend, NextEntryStartsAFreshLine) {
  const std::string torn = R"({"id":"torn","ts":"2024-03-05T01:02:03Z","sr)";
  // Read and written back, the line takes the writer's form. With the fixed clock and /b missing
  // (size 0), each append below writes exactly this line.
  const std::string entry = write_entry_line(*read_entry_line(
      R"({"id":"1709600523120-270e00","ts":"2024-03-05T01:02:03.120Z","src":"/a","dest":"/b","size":0,"action":"move","source":"zone"})"));
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"torn last line", torn, torn + "\n" + entry + "\n"},
      {"whole lines", torn + "\n", torn + "\n" + entry + "\n"},
      {"CRLF lines", torn + "\r\n", torn + "\r\n" + entry + "\n"},
      {"empty log", "", entry + "\n"},
  };
  for (const auto& c : cases) {
    write_file(log_path(), c.before);
    EXPECT_TRUE(append_archive_entry(m_archive, "/a", "/b", "move", "zone").ok()) << c.name;
    EXPECT_EQ(read_file(log_path()), c.after) << c.name;
    EXPECT_TRUE(append_archive_entry(m_archive, "/a", "/b", "move", "zone").ok()) << c.name;
    // A second append must follow directly, with no empty line from a doubled break.
    EXPECT_EQ(read_file(log_path()), c.after + entry + "\n") << c.name << ": no empty line between";
  }
}

// On a full disk the line is written in part, then the write fails: the part is cut off again,
// so the entry after it, once there is room, is read.
TEST_F(ArchiveAppend, AppendCutShortByAFullDiskLeavesNothing) {
  harbix::testing::TinyTmpfs disk;
  // The test needs a tiny tmpfs; where none can be mounted it is skipped.
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
  Archive archive(disk / "harbix", real_fs(), m_clock);
  EXPECT_TRUE(append_archive_entry(archive, "/first", "/b", "move", "zone").ok());
  const std::string log = archive.log_path();
  // 50 bytes of room in the log's last page, and no page free.
  const std::string before(4096 - 50 - 1, 'x');
  // This overwrites the first entry, so the log holds only the filler line.
  write_file(log, before + "\n");
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string page(4096, 'f');
    // Writes whole pages until a write or flush fails, so the disk has no free page left.
    while (filler.write(page.data(), page.size()) && filler.flush()) {
    }
  }
  EXPECT_FALSE(append_archive_entry(archive, "/lost", "/b", "move", "zone").ok());
  const std::string after = read_file(log);
  // The log must be back to its old size, the part-written line removed.
  EXPECT_EQ(after.size(), before.size() + 1) << "the part written is cut off";
  EXPECT_TRUE(after == before + "\n");

  std::filesystem::remove(disk / "filler");
  EXPECT_TRUE(append_archive_entry(archive, "/kept", "/b", "move", "zone").ok());
  // Only /kept is read: the filler line is not an entry and /lost was cut off.
  const auto entries = read_archive_entries(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].src, "/kept");
}

TEST_F(ArchiveAppend, UnwritableDataFolderIsIgnored) {
  // A regular file stands where the data folder goes, so the log's folder cannot be made; the file
  // is left as it was.
  write_file(dir() / "data", "a file where the folder should be");
  EXPECT_FALSE(append_archive_entry(m_archive, "/a", "/b", "move", "zone").ok());
  EXPECT_EQ(read_file(dir() / "data"), "a file where the folder should be");
}

// `lines` filler lines of `bytes` bytes in all, line ends included; with `empty_between` every
// second line is empty, with `not_utf8` each non-empty line starts with the byte 0xFF.
std::string filler(size_t bytes, size_t lines, std::string_view end, bool empty_between,
                   bool not_utf8) {
  // Content is the bytes left after line ends. Slots are the lines that carry text, and `extra`
  // gives the remainder one byte each to the first slots. For 10 bytes, 3 lines and "\n": content
  // 7, slots 3, extra 1, giving "xxx\nxx\nxx\n". With empty_between there are 2 slots, giving
  // "xxxx\n\nxxx\n".
  const size_t content = bytes - lines * end.size();
  const size_t slots = empty_between ? (lines + 1) / 2 : lines;
  size_t extra = content % slots;
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    if (!(empty_between && i % 2 == 1)) {
      std::string line(content / slots + (extra > 0 ? 1 : 0), 'x');
      if (extra > 0) --extra;
      if (not_utf8) line[0] = '\xFF';
      out += line;
    }
    out += end;
  }
  return out;
}

// The trim, with the log made exactly `total` bytes and `lines` lines by the append (the
// appended line is always the same: dest missing, fixed clock). One archive meets every case in
// turn, each log written over the last in place: what it counted of one is no use for the next.
TEST_F(ArchiveAppend, TrimBoundaries) {
  ArchiveEntry e;
  e.id = make_entry_id(m_clock.now(), m_clock.now());
  e.ts = to_timestamp(m_clock.now());
  e.src = "/s";
  e.dest = dir() / "missing";
  e.action = "move";
  e.source = "zone";
  // The appended line never varies, since its id and ts come from the fixed clock and its missing
  // dest gives size 0.
  const std::string appended = write_entry_line(e) + "\n";

  const struct {
    const char* name;
    size_t total;
    size_t lines;
    const char* end;
    bool empty_between;
    bool not_utf8;
    bool cut;
  } cases[] = {
      {"999,999 bytes", 999'999, 2500, "\n", false, false, false},
      {"1,000,000 bytes and 2,500 lines", 1'000'000, 2500, "\n", false, false, true},
      {"1,000,000 bytes and 2,499 lines", 1'000'000, 2499, "\n", false, false, false},
      {"1,000,000 bytes and 2,001 lines", 1'000'000, 2001, "\n", false, false, false},
      {"1,000,000 bytes and 2,000 lines", 1'000'000, 2000, "\n", false, false, false},
      {"long lines, 2,000 lines", 3'000'000, 2000, "\n", false, false, false},
      {"CRLF lines", 1'200'000, 3000, "\r\n", false, false, true},
      {"empty lines count", 1'000'000, 2500, "\n", true, false, true},
      {"bytes that are not UTF-8", 1'000'000, 2500, "\n", false, true, true},
  };
  for (const auto& c : cases) {
    // lines - 1 filler lines plus the appended one make exactly c.lines lines and c.total bytes.
    const std::string prefix = filler(c.total - appended.size(), c.lines - 1, c.end,
                                      c.empty_between, c.not_utf8);
    ASSERT_EQ(prefix.size() + appended.size(), c.total) << c.name;
    write_file(log_path(), prefix);
    EXPECT_TRUE(append_archive_entry(m_archive, "/s", dir() / "missing", "move", "zone").ok())
        << c.name;
    const std::string after = read_file(log_path());
    if (!c.cut) {
      EXPECT_EQ(after, prefix + appended) << c.name;
      continue;
    }
    // After a cut the log must be the last kTrimKeepLines lines of the whole, each ended by a bare
    // "\n" whatever it had before; split_lines already drops a "\r" before "\n".
    const std::string whole = prefix + appended;
    const auto lines = split_lines(whole);
    std::string expected;
    for (size_t i = lines.size() - kTrimKeepLines; i < lines.size(); ++i) {
      expected += lines[i];
      expected += '\n';
    }
    EXPECT_EQ(split_lines(after).size(), kTrimKeepLines) << c.name;
    EXPECT_EQ(after, expected) << c.name;
    EXPECT_EQ(after.find('\r'), std::string::npos) << c.name;
  }
}

// Returns 0 when stat fails. The cut test reads a new inode as a rewrite of the log into a fresh
// file.
std::uint64_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A log as a cut leaves it (2,000 lines, above the threshold however long its lines), then
// appends of lines as long: the log is cut at the 500th and the 1,000th append and at no other,
// each time to its last 2,000 lines byte for byte.
TEST_F(ArchiveAppend, CutComesOncePer500Appends) {
  for (const size_t line_bytes : {600u, 8192u}) {
    SCOPED_TRACE(line_bytes);
    // A fresh archive each round, so nothing counted in the previous round carries over.
    Archive archive{data_dir(), real_fs(), m_clock};  // a program just started
    ArchiveEntry e;
    e.id = make_entry_id(m_clock.now(), m_clock.now());
    e.ts = to_timestamp(m_clock.now());
    e.dest = dir() / "missing";
    e.action = "move";
    e.source = "zone";
    const auto line_of = [&](const std::string& tag) {
      e.src = "/" + tag + "/";
      // Pads the source so the written line plus its "\n" is exactly line_bytes. The append is
      // given this same e.src, so the model line equals what it writes.
      e.src += std::string(line_bytes - write_entry_line(e).size() - 1, 'p');
      return write_entry_line(e) + "\n";
    };
    std::vector<std::string> lines;
    std::string log;
    for (size_t i = 0; i < kTrimKeepLines; ++i) {
      lines.push_back(line_of("old" + std::to_string(i)));
      log += lines.back();
    }
    ASSERT_EQ(lines[0].size(), line_bytes);
    ASSERT_GE(log.size(), kTrimThresholdBytes);
    write_file(log_path(), log);

    std::vector<int> cuts;
    std::uint64_t inode = inode_of(log_path());
    // At the 500th append the log reaches 2,500 lines and is cut to 2,000. Another 500 appends
    // reach 2,500 again at the 1,000th.
    for (int i = 1; i <= 1000; ++i) {
      const std::string tag = "new" + std::to_string(i);
      lines.push_back(line_of(tag));
      EXPECT_TRUE(append_archive_entry(archive, e.src, e.dest, "move", "zone").ok());
      const std::uint64_t now = inode_of(log_path());
      if (now == inode) continue;
      inode = now;
      cuts.push_back(i);
      // The model keeps its newest kTrimKeepLines lines, as the cut should.
      lines.erase(lines.begin(), lines.end() - kTrimKeepLines);
      std::string expected;
      for (const std::string& l : lines) expected += l;
      EXPECT_TRUE(read_file(log_path()) == expected) << "cut at append " << i;
    }
    EXPECT_EQ(cuts, (std::vector<int>{500, 1000}));
  }
}

// 4 × 250 = 1,000 lines, under 2,500, so no trim removes any. The count shows no line lost or
// merged, and each line reading as an entry shows no two writes interleaved.
TEST_F(ArchiveAppend, ConcurrentAppendsLoseNoLine) {
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)append_archive_entry(archive(), "/src/" + std::to_string(t) + "/" + std::to_string(i),
                                   "/dest", "move", "zone");
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string log = read_file(log_path());
  const auto lines = split_lines(log);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  for (auto line : lines) EXPECT_TRUE(read_entry_line(line).has_value()) << line;
}

}  // namespace
}  // namespace harbix::archive
