// The quiet period on synthetic events: times from the test, a probe that answers what the test
// says about each file.
#include "platform/quiet_period.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace harbix::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = QuietPeriod::TimePoint;
using Lines = std::vector<std::string>;
using Out = QuietPeriod::Out;

class FakeProbe final : public FileProbe {
 public:
  std::optional<FileState> state(const std::string& path) override {
    ++looks;
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  Writers writers(const std::string&, std::optional<FileState>&) override { return Writers::none; }

  std::map<std::string, FileState> files;
  int looks = 0;
};

Lines described(QuietPeriod::Out& out) {
  Lines lines;
  for (const auto& n : out) {
    const auto& e = std::get<WatchEvent>(n);
    lines.push_back((e.kind == WatchEventKind::create ? "create " : "rename_to ") + e.paths.at(0));
  }
  out.clear();
  return lines;
}

class QuietPeriodTest : public ::testing::Test {
 protected:
  void file(const std::string& path, std::uint64_t size = 10, std::uint64_t inode = 1) {
    m_probe.files[path] = FileState{size, 1000, 7, inode};
  }

  const TimePoint t0{std::chrono::hours(1)};
  const std::chrono::seconds quiet = QuietPeriod::kQuietPeriod;
  FakeProbe m_probe;
  QuietPeriod m_quiet{m_probe};
  QuietPeriod::Out m_out;
};

TEST_F(QuietPeriodTest, CompleteFileIsReportedOnceItsPathStayedQuiet) {
  EXPECT_EQ(QuietPeriod::kQuietPeriod, 1s);
  file("/w/a");
  m_quiet.complete("/w/a", WatchEventKind::create, t0);
  EXPECT_EQ(m_quiet.next_due(), t0 + quiet);
  m_quiet.handle_due(t0 + quiet - 1ms, m_out);
  EXPECT_TRUE(m_out.empty());
  m_quiet.handle_due(t0 + quiet, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/a"});
  EXPECT_EQ(m_quiet.waiting_count(), 0u);
  EXPECT_FALSE(m_quiet.next_due());
}

// rsync closes its file, then sets its mode and times: each later event starts the quiet again.
TEST_F(QuietPeriodTest, EachLaterEventOfThePathStartsTheQuietAgain) {
  file("/w/a");
  m_quiet.complete("/w/a", WatchEventKind::create, t0);
  m_quiet.touched("/w/a", t0 + 600ms);
  m_probe.files["/w/a"].mtime_ns = 5;  // its times set
  m_quiet.touched("/w/a", t0 + 900ms);
  m_quiet.handle_due(t0 + quiet, m_out);
  m_quiet.handle_due(t0 + 600ms + quiet, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_quiet.next_due(), t0 + 900ms + quiet);
  m_quiet.handle_due(t0 + 900ms + quiet, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/a"});

  // Events of paths that do not wait change nothing.
  m_quiet.touched("/w/other", t0);
  EXPECT_EQ(m_quiet.waiting_count(), 0u);
}

// At the end of the quiet the path must still name the same file, unchanged; else it waits again.
TEST_F(QuietPeriodTest, FileChangedOrReplacedWithoutAnEventWaitsAgain) {
  // Written again, it is its writer's return, which makes the wait longer; replaced, it is a new
  // file, which waits as long as any.
  struct Case {
    const char* what;
    FileState now;
    std::chrono::seconds wait_again;
  } cases[] = {
      {"grown", {11, 1000, 7, 1}, 2 * quiet},
      {"written", {10, 2000, 7, 1}, 2 * quiet},
      {"another inode", {10, 1000, 7, 2}, quiet},
      {"another device", {10, 1000, 8, 1}, quiet},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    QuietPeriod quiet_period(probe);
    probe.files["/w/a"] = FileState{10, 1000, 7, 1};
    quiet_period.complete("/w/a", WatchEventKind::rename_to, t0);
    probe.files["/w/a"] = c.now;
    quiet_period.handle_due(t0 + quiet, m_out);
    EXPECT_TRUE(m_out.empty()) << c.what;
    EXPECT_EQ(quiet_period.next_due(), t0 + quiet + c.wait_again) << c.what;
    quiet_period.handle_due(t0 + quiet + c.wait_again, m_out);
    EXPECT_EQ(described(m_out), Lines{"rename_to /w/a"}) << c.what;
  }
}

TEST_F(QuietPeriodTest, RenameOrRemovalWithinTheQuietCancelsTheOldName) {
  file("/w/.a.XYZ");
  file("/w/b");
  file("/w/dir/c");
  file("/w/moved/d");
  m_quiet.complete("/w/.a.XYZ", WatchEventKind::create, t0);
  m_quiet.complete("/w/b", WatchEventKind::create, t0);
  m_quiet.complete("/w/dir/c", WatchEventKind::create, t0);
  m_quiet.complete("/w/moved/d", WatchEventKind::create, t0);
  m_quiet.gone("/w/.a.XYZ");  // renamed to its final name, whose own event counts
  m_quiet.subtree_gone("/w/dir");
  m_quiet.subtree_moved("/w/moved", "/w/new");
  m_probe.files["/w/new/d"] = m_probe.files["/w/moved/d"];
  m_probe.files.erase("/w/b");  // deleted without an event that was seen
  EXPECT_EQ(m_quiet.waiting_count(), 2u);
  m_quiet.handle_due(t0 + quiet, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/new/d"});
  EXPECT_EQ(m_quiet.waiting_count(), 0u);
}

// A browser's placeholder: empty under the final name until the finished file replaces it.
TEST_F(QuietPeriodTest, EmptyFileWaitsUntilItHasContent) {
  file("/w/a.pdf", 0);
  m_quiet.complete("/w/a.pdf", WatchEventKind::create, t0);
  m_quiet.handle_due(t0 + quiet, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_quiet.waiting_count(), 1u);
  EXPECT_FALSE(m_quiet.next_due()) << "an empty file sets no time";
  m_quiet.handle_due(t0 + 1h, m_out);
  EXPECT_TRUE(m_out.empty());

  // Written and closed later: filed after its quiet.
  file("/w/a.pdf", 5);
  m_quiet.touched("/w/a.pdf", t0 + 10s);
  m_quiet.handle_due(t0 + 10s + quiet, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/a.pdf"});

  // Replaced by a rename: the new file waits as any other.
  file("/w/b.pdf", 0);
  m_quiet.complete("/w/b.pdf", WatchEventKind::create, t0);
  m_quiet.handle_due(t0 + quiet, m_out);
  file("/w/b.pdf", 9, 2);
  m_quiet.complete("/w/b.pdf", WatchEventKind::rename_to, t0 + 5s);
  m_quiet.handle_due(t0 + 5s + quiet, m_out);
  EXPECT_EQ(described(m_out), Lines{"rename_to /w/b.pdf"});
  EXPECT_EQ(m_quiet.waiting_count(), 0u);
}

// The wait grows when the writer comes back in its second half, so that it soon outlasts the
// writer's rhythm; a file written once is reported after the first wait.
TEST_F(QuietPeriodTest, WaitGrowsWithEachLateReturnOfTheWriterUpToItsBound) {
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> returns;  // after the completion
    std::chrono::milliseconds reported_after_last;
  } cases[] = {
      {"written once", {}, 1000ms},
      {"closes in quick succession", {100ms, 200ms, 300ms}, 1000ms},
      {"a logger at 0.95 s for 20 s", {}, 2000ms},
      {"a writer that waits longer each time",
       {600ms, 2100ms, 5100ms, 12100ms, 27100ms, 56100ms, 85100ms},
       30000ms},
  };
  for (int i = 1; i <= 21; ++i) cases[2].returns.push_back(950ms * i);
  for (const auto& c : cases) {
    FakeProbe probe;
    QuietPeriod quiet_period(probe);
    probe.files["/w/log"] = FileState{1, 0, 7, 1};
    quiet_period.complete("/w/log", WatchEventKind::create, t0);
    Out out;
    auto last = t0;
    for (const auto after : c.returns) {
      quiet_period.handle_due(t0 + after - 1ms, out);
      ASSERT_TRUE(out.empty()) << c.what << ": reported before the return at " << after.count();
      probe.files["/w/log"].size += 1;
      probe.files["/w/log"].mtime_ns = after.count();
      quiet_period.written("/w/log", t0 + after);
      last = t0 + after;
    }
    EXPECT_EQ(quiet_period.next_due(), last + c.reported_after_last) << c.what;
    quiet_period.handle_due(last + c.reported_after_last - 1ms, out);
    EXPECT_TRUE(out.empty()) << c.what;
    quiet_period.handle_due(last + c.reported_after_last, out);
    EXPECT_EQ(described(out), Lines{"create /w/log"}) << c.what;
  }

  // The steps, and their bound.
  using D = QuietPeriod::Duration;
  EXPECT_EQ(QuietPeriod::grown(1s, 500ms), D(2s));
  EXPECT_EQ(QuietPeriod::grown(1s, 499ms), D(1s));
  EXPECT_EQ(QuietPeriod::grown(16s, 9s), D(30s));
  EXPECT_EQ(QuietPeriod::grown(30s, 29s), D(30s));
}

// Another change that is no writing (mode, times) starts the wait again at its length; a change
// found at its end, without a close that was seen, is a return of the writer.
TEST_F(QuietPeriodTest, OnlyWritingMakesTheWaitLonger) {
  file("/w/a");
  m_quiet.complete("/w/a", WatchEventKind::create, t0);
  m_probe.files["/w/a"].mtime_ns = 5;
  m_quiet.touched("/w/a", t0 + 900ms);
  EXPECT_EQ(m_quiet.period_of("/w/a"), QuietPeriod::Duration(1s));
  EXPECT_EQ(m_quiet.next_due(), t0 + 1900ms);

  m_probe.files["/w/a"].size = 20;  // written, closed event not (yet) seen
  m_quiet.handle_due(t0 + 1900ms, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_quiet.period_of("/w/a"), QuietPeriod::Duration(2s));
  m_quiet.handle_due(t0 + 3900ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/a"});
}

class ControlFileRules final : public WatchRules {
 public:
  std::optional<std::string> control_file_for(std::string_view name) const override {
    return std::string(name) + ".ctl";
  }
};

// A download stopped with its control file beside it stays; once that is gone, the file's next
// look reports it.
TEST_F(QuietPeriodTest, FileBesideItsControlFileWaitsWithNoTime) {
  const ControlFileRules rules;
  QuietPeriod quiet_period(m_probe, rules);
  file("/w/film.mkv", 500);
  file("/w/film.mkv.ctl", 40);
  quiet_period.complete("/w/film.mkv", WatchEventKind::create, t0);
  quiet_period.handle_due(t0 + quiet, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(quiet_period.waiting_count(), 1u);
  EXPECT_FALSE(quiet_period.next_due());

  // Resumed and closed again while the control file is still there: it still waits.
  m_probe.files["/w/film.mkv"].mtime_ns = 9;
  quiet_period.written("/w/film.mkv", t0 + 20s);
  EXPECT_EQ(quiet_period.period_of("/w/film.mkv"), QuietPeriod::Duration(1s));
  quiet_period.handle_due(t0 + 21s, m_out);
  EXPECT_TRUE(m_out.empty());

  m_probe.files.erase("/w/film.mkv.ctl");
  quiet_period.touched("/w/film.mkv", t0 + 30s);
  quiet_period.handle_due(t0 + 31s, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/film.mkv"});
}

// A burst: every file is looked at twice (at its start and its end), and the next time is the
// first file's however many wait.
TEST_F(QuietPeriodTest, BurstCostsTwoLooksPerFileInArrivalOrder) {
  for (int i = 0; i < 1000; ++i) {
    const std::string path = "/w/f" + std::to_string(i);
    file(path);
    m_quiet.complete(path, WatchEventKind::create, t0 + std::chrono::milliseconds(i));
  }
  m_quiet.complete("/w/f0", WatchEventKind::create, t0 + 2ms);  // started again
  EXPECT_EQ(m_quiet.next_due(), t0 + 1ms + quiet);
  m_quiet.handle_due(t0 + 999ms + quiet, m_out);
  const Lines lines = described(m_out);
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), "create /w/f1");
  EXPECT_EQ(lines[1], "create /w/f2");
  EXPECT_EQ(lines[2], "create /w/f0");     // due with f2, started after it
  EXPECT_EQ(m_probe.looks, 2 * 1000 + 1);  // and one for the start again
}

}  // namespace
}  // namespace harbix::platform
