/*
 * Tests TaskRuntime. spawn runs work off the calling thread: the default runtime runs at least
 * four tasks at once, and TaskRuntime(1) uses one worker. spawn_after delays work and counts it as
 * outstanding, and wait_idle reports within a timeout whether nothing is outstanding. stop and
 * destruction wait for running work and drop delayed work that has not run, and spawns after stop
 * never run.
 */
#include "core/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace harbix {
namespace {

using namespace std::chrono_literals;

TEST(TaskRuntime, RunsFourTasksAtOnceOffTheCallingThread) {
  TaskRuntime rt;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::thread::id> threads;
  bool all_met = true;
  for (int i = 0; i < 4; ++i) {
    rt.spawn([&] {
      std::unique_lock lock(m);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      cv.notify_all();
      // Each task waits for all four: only four threads running at once get through.
      if (!cv.wait_for(lock, 10s, [&] { return arrived == 4; })) all_met = false;
    });
  }
  // wait_idle returns false on timeout. The 20s limit is longer than each task's 10s wait.
  ASSERT_TRUE(rt.wait_idle(20s));
  EXPECT_TRUE(all_met);
  EXPECT_EQ(threads.size(), 4u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TaskRuntime, AnExceptionEndsOnlyItsOwnTask) {
  // A single worker must survive both throws for the third task to run, and the int throw shows
  // that types other than std::exception are caught too.
  TaskRuntime rt(1);
  std::atomic<int> ran{0};
  rt.spawn([] { throw std::runtime_error("fault in a task"); });
  rt.spawn([] { throw 42; });
  rt.spawn([&] { ++ran; });
  ASSERT_TRUE(rt.wait_idle(10s));
  EXPECT_EQ(ran.load(), 1);
}

TEST(TaskRuntime, DelayedWorkRunsAfterItsDelayAndCountsAsOutstanding) {
  TaskRuntime rt;
  std::atomic<bool> ran{false};
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point at;
  rt.spawn_after(50ms, [&] {
    at = std::chrono::steady_clock::now();
    ran = true;
  });
  ASSERT_TRUE(rt.wait_idle(10s));
  ASSERT_TRUE(ran.load());
  EXPECT_GE(at - start, 50ms);
}

TEST(TaskRuntime, StoppingDropsDelayedWorkThatHasNotRun) {
  std::atomic<bool> ran{false};
  {
    TaskRuntime rt;
    rt.spawn_after(1h, [&] { ran = true; });
    // A pending delayed task makes wait_idle(0s) false, and the destructor then drops it unrun.
    EXPECT_FALSE(rt.wait_idle(0s));
  }
  EXPECT_FALSE(ran.load());
}

TEST(TaskRuntime, StopWaitsForWhatRunsAndDropsDelayedAndLaterWork) {
  TaskRuntime rt(1);
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> first_done{false};
  std::atomic<int> others{0};
  rt.spawn([&] {
    started.set_value();
    release.get_future().wait();
    first_done = true;
  });
  rt.spawn_after(1h, [&] { ++others; });  // waiting on its timer
  started.get_future().wait();
  // stop runs on its own thread because it blocks until the running task ends, and that needs
  // release set from this thread.
  std::thread stopping([&] { rt.stop(); });
  release.set_value();
  stopping.join();
  EXPECT_TRUE(first_done.load());
  rt.spawn([&] { ++others; });  // after the stop
  rt.spawn_after(0s, [&] { ++others; });
  EXPECT_TRUE(rt.wait_idle(0s));
  EXPECT_EQ(others.load(), 0);
}

}  // namespace
}  // namespace harbix
