// The complete-file policy on its own: events and times from the test, a probe that answers what
// the test says about each file.
#include "platform/arrival_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace harbix::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = ArrivalTracker::TimePoint;

class FakeProbe final : public FileProbe {
 public:
  std::optional<FileState> state(const std::string& path) override {
    if (m_not_regular.count(path)) return std::nullopt;
    return m_states[path];
  }
  Writers writers(const std::string& path, std::optional<FileState>& seen) override {
    ++checks[path];
    auto it = m_writers.find(path);
    const Writers found = it == m_writers.end() ? Writers::none : it->second;
    if (found == Writers::none || found == Writers::some) seen = state(path);
    return found;
  }

  void set(const std::string& path, Writers w) { m_writers[path] = w; }
  void set_not_regular(const std::string& path) { m_not_regular[path] = true; }
  // The file was written: another size and modification time.
  void grow(const std::string& path) {
    m_states[path].size += 1;
    m_states[path].mtime_ns += 1000;
  }
  std::map<std::string, int> checks;

 private:
  std::map<std::string, Writers> m_writers;
  std::map<std::string, bool> m_not_regular;
  std::map<std::string, FileState> m_states;
};

std::vector<std::string> described(ArrivalTracker::Out& out) {
  std::vector<std::string> lines;
  for (const auto& c : out) {
    lines.push_back((c.kind == WatchEventKind::create ? "create " : "rename_to ") + c.path);
  }
  out.clear();
  return lines;
}

using Lines = std::vector<std::string>;

class ArrivalTrackerTest : public ::testing::Test {
 protected:
  const TimePoint t0{std::chrono::hours(1)};
  const std::chrono::seconds delay = ArrivalTracker::kWriterCheckDelay;
  FakeProbe m_probe;
  ArrivalTracker m_tracker{m_probe};
  ArrivalTracker::Out m_out;
};

TEST_F(ArrivalTrackerTest, CreatedFileIsReportedOnceAtItsClose) {
  m_tracker.created("/w/a", t0);
  m_tracker.created("/w/a", t0 + 500ms);  // found again by a folder scan: still one file
  EXPECT_EQ(m_tracker.waiting_count(), 1u);
  m_tracker.closed("/w/a", t0 + 600ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/a"});

  // Later closes are changes of an existing file, as is a close of a file never seen created.
  m_tracker.closed("/w/a", t0 + 700ms, m_out);
  m_tracker.closed("/w/existing", t0 + 700ms, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_FALSE(m_tracker.next_due());
}

TEST_F(ArrivalTrackerTest, WhatIsNotARegularFileIsNotWaitedFor) {
  m_probe.set_not_regular("/w/fifo");
  m_tracker.created("/w/fifo", t0);
  EXPECT_EQ(m_tracker.waiting_count(), 0u);
}

// A created file that stays open is checked after the delay; the check decides.
TEST_F(ArrivalTrackerTest, FileLeftOpenIsDecidedByTheWriterCheck) {
  struct Case {
    Writers at_check;
    Lines reported;
    bool still_waiting;
  } cases[] = {
      {Writers::none, {"create /w/f"}, false},
      {Writers::gone, {}, false},
      {Writers::some, {}, true},
      {Writers::unknown, {}, true},  // waits for the file to stop changing
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    ArrivalTracker tracker(probe);
    probe.set("/w/f", c.at_check);
    tracker.created("/w/f", t0);
    EXPECT_EQ(tracker.next_due(), t0 + delay);
    tracker.handle_due(t0 + delay - 1ms, m_out);
    EXPECT_TRUE(m_out.empty());
    EXPECT_EQ(probe.checks["/w/f"], 0);
    tracker.handle_due(t0 + delay, m_out);
    EXPECT_EQ(described(m_out), c.reported) << static_cast<int>(c.at_check);
    EXPECT_EQ(tracker.waiting_count(), c.still_waiting ? 1u : 0u);
  }
}

TEST_F(ArrivalTrackerTest, FileStillWrittenIsCheckedAgainUntilItsWriterIsGone) {
  m_probe.set("/w/f", Writers::some);
  m_tracker.created("/w/f", t0);
  m_tracker.handle_due(t0 + delay, m_out);
  EXPECT_EQ(m_tracker.next_due(), t0 + 2 * delay);
  m_tracker.handle_due(t0 + 2 * delay, m_out);
  EXPECT_TRUE(m_out.empty());
  m_probe.set("/w/f", Writers::none);
  m_tracker.handle_due(t0 + 3 * delay, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/f"});
  EXPECT_EQ(m_probe.checks["/w/f"], 3);
}

TEST_F(ArrivalTrackerTest, FileMovedInIsReportedAtOnceUnlessSomeoneStillWritesIt) {
  struct Case {
    Writers at_rename;
    Lines at_once;
  } cases[] = {
      {Writers::none, {"rename_to /w/f"}},
      {Writers::gone, {}},
      {Writers::some, {}},
      {Writers::unknown, {}},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    ArrivalTracker tracker(probe);
    probe.set("/w/f", c.at_rename);
    tracker.moved_in("/w/f", t0, m_out);
    EXPECT_EQ(described(m_out), c.at_once) << static_cast<int>(c.at_rename);
  }

  // The one still written is reported, under its kind, once its writer closes it.
  m_probe.set("/w/f", Writers::some);
  m_tracker.moved_in("/w/f", t0, m_out);
  m_probe.set("/w/f", Writers::none);
  m_tracker.closed("/w/f", t0 + 10ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"rename_to /w/f"});
}

// Two descriptors write one file: the first close does not make it complete.
TEST_F(ArrivalTrackerTest, CloseWhileAnotherWriterHasItOpenWaitsForThatWriter) {
  m_tracker.created("/w/f", t0);
  m_probe.set("/w/f", Writers::some);
  m_tracker.closed("/w/f", t0 + 100ms, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_tracker.next_due(), t0 + 100ms + delay);
  m_tracker.handle_due(t0 + 100ms + delay, m_out);
  EXPECT_TRUE(m_out.empty());

  // The other writer closes it.
  m_probe.set("/w/f", Writers::none);
  m_tracker.closed("/w/f", t0 + 1500ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/f"});
  EXPECT_EQ(m_tracker.waiting_count(), 0u);
}

// Where no one can tell whether the file is still written, it is complete once its size and
// modification time stayed the same for the whole wait; each close starts the wait again.
TEST_F(ArrivalTrackerTest, WithoutWriterCheckTheFileMustStopChanging) {
  const auto stable = ArrivalTracker::kStableWait;
  m_probe.set("/w/f", Writers::unknown);
  m_tracker.created("/w/f", t0);
  m_tracker.closed("/w/f", t0 + 100ms, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_tracker.next_due(), t0 + 100ms + stable);

  // Written again and closed: the wait starts over.
  m_probe.grow("/w/f");
  m_tracker.closed("/w/f", t0 + 1s, m_out);
  m_tracker.handle_due(t0 + 100ms + stable, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_tracker.next_due(), t0 + 1s + stable);

  // Written without a close that is seen: the look at the end of the wait finds the change.
  m_probe.grow("/w/f");
  m_tracker.handle_due(t0 + 1s + stable, m_out);
  EXPECT_TRUE(m_out.empty());
  EXPECT_EQ(m_tracker.next_due(), t0 + 1s + 2 * stable);

  m_tracker.handle_due(t0 + 1s + 2 * stable - 1ms, m_out);
  EXPECT_TRUE(m_out.empty());
  m_tracker.handle_due(t0 + 1s + 2 * stable, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/f"});
}

TEST_F(ArrivalTrackerTest, WithoutWriterCheckRenamedAndLeftOpenFilesWaitToo) {
  const auto stable = ArrivalTracker::kStableWait;
  m_probe.set("/w/moved", Writers::unknown);
  m_probe.set("/w/open", Writers::unknown);
  m_probe.set("/w/vanishing", Writers::unknown);
  m_tracker.moved_in("/w/moved", t0, m_out);
  m_tracker.created("/w/open", t0);  // never closed: the first look comes with the writer check
  m_tracker.created("/w/vanishing", t0);
  m_tracker.closed("/w/vanishing", t0, m_out);
  m_probe.set_not_regular("/w/vanishing");
  EXPECT_TRUE(m_out.empty());

  m_tracker.handle_due(t0 + delay, m_out);  // the first look at the open one
  EXPECT_TRUE(m_out.empty());
  m_tracker.handle_due(t0 + stable, m_out);
  EXPECT_EQ(described(m_out), Lines{"rename_to /w/moved"});
  m_tracker.handle_due(t0 + delay + stable, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/open"});
  EXPECT_EQ(m_tracker.waiting_count(), 0u);
}

TEST_F(ArrivalTrackerTest, CreatedFileRenamedInPlaceIsReportedOnceAsRenamed) {
  m_tracker.created("/w/f", t0);
  m_tracker.moved_in("/w/f", t0 + 1ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"rename_to /w/f"});
  m_tracker.closed("/w/f", t0 + 2ms, m_out);
  m_tracker.handle_due(t0 + 2 * delay, m_out);
  EXPECT_TRUE(m_out.empty());
}

TEST_F(ArrivalTrackerTest, FilesGoneOrMovedAwayAreNoLongerWaitedFor) {
  for (const char* path : {"/w/deleted", "/w/a/one", "/w/a/sub/two", "/w/ab/kept", "/w/b/moved"}) {
    m_tracker.created(path, t0);
  }
  m_tracker.gone("/w/deleted");
  m_tracker.subtree_gone("/w/a");
  m_tracker.subtree_moved("/w/b", "/w/c");
  EXPECT_EQ(m_tracker.waiting_count(), 2u);
  m_tracker.handle_due(t0 + delay, m_out);
  auto lines = described(m_out);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"create /w/ab/kept", "create /w/c/moved"}));
}

TEST_F(ArrivalTrackerTest, NextCheckIsTheEarliestOfTheWaitingFiles) {
  m_tracker.created("/w/late", t0 + 300ms);
  m_tracker.created("/w/early", t0);
  EXPECT_EQ(m_tracker.next_due(), t0 + delay);
  m_tracker.handle_due(t0 + delay, m_out);
  EXPECT_EQ(described(m_out), Lines{"create /w/early"});
  EXPECT_EQ(m_tracker.next_due(), t0 + 300ms + delay);
}

}  // namespace
}  // namespace harbix::platform
