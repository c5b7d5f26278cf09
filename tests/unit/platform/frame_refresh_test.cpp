// The refresh timing against a simulated view: the test's page repaints at given times; a shrink
// makes the view draw its shrunk frame, get its height back and draw the two whole frames of the
// restore, as WebKitGTK does.
#include "platform/frame_refresh.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace harbix::platform {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr int ms(Ms d) { return static_cast<int>(d.count()); }
constexpr int kQuiet = ms(FrameRefresh::kQuiet);
constexpr int kMax = ms(FrameRefresh::kMaxDelay);

// The view's answer to a shrink, in ms after it.
constexpr int kShrunkFrame = 16;
constexpr int kRestore = 20;
constexpr int kRestoredFrames[] = {25, 40};

struct Repaints {
  int from = 0;
  int to = 0;  // inclusive; equal to `from` for one repaint
  int every = 16;
  bool whole = false;
};

struct Case {
  const char* name;
  std::vector<Repaints> repaints;
  std::vector<int> shrinks;  // when the view is shrunk, in ms
  bool allocates = true;     // whether the shrunk view gets its new size
  std::vector<int> fallback_restores = {};
  std::vector<int> requests = {};  // when the page asks for a whole frame, in ms
};

struct Outcome {
  std::vector<int> shrinks;
  std::vector<int> fallback_restores;
  bool idle_at_end = false;
};

Outcome simulate(const Case& c, int until = 6000) {
  const FrameRefresh::TimePoint t0{std::chrono::hours(1)};
  auto at = [&](int t) { return t0 + Ms(t); };
  std::multimap<int, std::string> view;  // the view's own events: "frame" (whole) or "restored"
  FrameRefresh refresh;
  Outcome run;
  for (int t = 0; t <= until; ++t) {
    for (const auto& r : c.repaints) {
      if (t >= r.from && t <= r.to && (t - r.from) % r.every == 0) refresh.drew(r.whole, at(t));
    }
    for (int r : c.requests) {
      if (r == t) refresh.request(at(t));
    }
    auto [first, last] = view.equal_range(t);
    for (auto it = first; it != last; ++it) {
      if (it->second == "frame") refresh.drew(true, at(t));
      if (it->second == "restored" && refresh.wants_restore()) refresh.restored(at(t));
    }
    if (const auto due = refresh.due(); due && *due <= at(t)) {
      switch (refresh.handle_due(at(t))) {
        case FrameRefresh::Action::shrink:
          run.shrinks.push_back(t);
          if (!c.allocates) break;  // a hidden view draws nothing
          view.emplace(t + kShrunkFrame, "frame");
          view.emplace(t + kRestore, "restored");
          for (int f : kRestoredFrames) view.emplace(t + f, "frame");
          break;
        case FrameRefresh::Action::restore:
          run.fallback_restores.push_back(t);
          refresh.restored(at(t));
          break;
        case FrameRefresh::Action::none: break;
      }
    }
  }
  run.idle_at_end = refresh.idle();
  return run;
}

TEST(FrameRefresh, RefreshesOnceThePageStopsRepaintingAndAtTheLatestAfterTheLongestDelay) {
  const int after_restore = kQuiet + kRestore + 10;
  const Case cases[] = {
      {"one repaint", {{0, 0}}, {kQuiet}},
      {"one whole repaint", {{0, 0, 16, true}}, {kQuiet}},
      {"a burst of repaints", {{0, 300}}, {288 + kQuiet}},
      {"two bursts far apart", {{0, 100}, {2000, 2100}}, {96 + kQuiet, 2096 + kQuiet}},
      {"a repaint just after the restore",
       {{0, 0}, {after_restore, after_restore}},
       {kQuiet, after_restore + kQuiet}},
      {"nothing drawn", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = simulate(c);
    EXPECT_EQ(run.shrinks, c.shrinks);
    EXPECT_TRUE(run.fallback_restores.empty());
    EXPECT_TRUE(run.idle_at_end);  // the refresh's own frames start no other
  }
}

TEST(FrameRefresh, AnEndlessAnimationIsRefreshedAboutOncePerLongestDelay) {
  const Outcome run = simulate({"repaints that never stop", {{0, 5000}}, {}});
  ASSERT_GE(run.shrinks.size(), 4u);
  EXPECT_EQ(run.shrinks.front(), kMax);
  // The last one may come sooner: the repaints end at 5000 ms.
  for (std::size_t i = 1; i < run.shrinks.size() && run.shrinks[i] <= 5000; ++i) {
    const int gap = run.shrinks[i] - run.shrinks[i - 1];
    EXPECT_GE(gap, kMax);
    EXPECT_LE(gap, kMax + kRestore + 16);  // counted from the first repaint after the restore
  }
  EXPECT_TRUE(run.idle_at_end);
}

TEST(FrameRefresh, AShrunkViewThatGetsNoNewSizeIsRestoredAnyway) {
  const Outcome run = simulate({"hidden while shrunk", {{0, 0}}, {kQuiet}, false});
  EXPECT_EQ(run.shrinks, std::vector<int>{kQuiet});
  EXPECT_EQ(run.fallback_restores, std::vector<int>{kQuiet + ms(FrameRefresh::kShrinkLimit)});
  EXPECT_TRUE(run.idle_at_end);
}

TEST(FrameRefresh, APageThatAsksForAWholeFrameIsShrunkAtOnceUnlessAlreadyShrunk) {
  const int settling = kQuiet + kRestore + 5;
  const Case cases[] = {
      {"asked at rest", {}, {100}, true, {}, {100}},
      {"asked while repaints wait for the quiet", {{0, 0}}, {50}, true, {}, {50}},
      {"asked while shrunk", {{0, 0}}, {kQuiet}, true, {}, {kQuiet + 5}},
      {"asked while the restore settles", {{0, 0}}, {kQuiet, settling}, true, {}, {settling}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = simulate(c);
    EXPECT_EQ(run.shrinks, c.shrinks);
    EXPECT_TRUE(run.fallback_restores.empty());
    EXPECT_TRUE(run.idle_at_end);
  }
}

}  // namespace
}  // namespace harbix::platform
