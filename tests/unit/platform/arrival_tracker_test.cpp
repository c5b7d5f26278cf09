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
  bool is_regular_file(const std::string& path) override { return !m_not_regular.count(path); }
  Writers writers(const std::string& path) override {
    ++checks[path];
    auto it = m_writers.find(path);
    return it == m_writers.end() ? Writers::none : it->second;
  }

  void set(const std::string& path, Writers w) { m_writers[path] = w; }
  void set_not_regular(const std::string& path) { m_not_regular[path] = true; }
  std::map<std::string, int> checks;

 private:
  std::map<std::string, Writers> m_writers;
  std::map<std::string, bool> m_not_regular;
};

std::vector<std::string> described(ArrivalTracker::Out& out) {
  std::vector<std::string> lines;
  for (const auto& n : out) {
    const auto& e = std::get<WatchEvent>(n);
    lines.push_back((e.kind == WatchEventKind::create ? "create " : "rename_to ") + e.paths.at(0));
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
      {Writers::unknown, {"create /w/f"}, false},
      {Writers::gone, {}, false},
      {Writers::some, {}, true},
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
      {Writers::unknown, {"rename_to /w/f"}},
      {Writers::gone, {}},
      {Writers::some, {}},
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
  m_tracker.closed("/w/f", t0 + 10ms, m_out);
  EXPECT_EQ(described(m_out), Lines{"rename_to /w/f"});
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
