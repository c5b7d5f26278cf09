/*
 * Tests PoisonableMutex. An exception leaving a scope that holds its guard poisons the mutex for
 * good. After that, lock() returns an empty value to every caller, including one already waiting
 * behind the failing holder. A guard taken and released inside a destructor run by unrelated
 * unwinding leaves it unpoisoned.
 */
#include "core/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace harbix {
namespace {

TEST(PoisonableMutex, ExceptionInAHolderPoisonsItForGood) {
  PoisonableMutex<int> m(1);
  {
    // lock() gives an optional guard, and the double dereference reaches the guarded int.
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());

  std::thread worker([&] {
    try {
      auto g = m.lock();
      **g = 3;
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::exception&) {
    }
  });
  worker.join();

  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock().has_value());
  EXPECT_FALSE(m.lock().has_value());  // stays poisoned
}

TEST(PoisonableMutex, AGuardMadeDuringUnwindingDoesNotPoison) {
  PoisonableMutex<int> m(0);
  struct LocksInDestructor {
    PoisonableMutex<int>& m;
    // This guard is made and dropped entirely during unwinding of an exception that began before
    // it existed.
    ~LocksInDestructor() { auto g = m.lock(); }
  };
  try {
    LocksInDestructor l{m};
    throw std::runtime_error("unrelated");
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(m.is_poisoned());
}

TEST(PoisonableMutex, WaiterBehindThePoisoningHolderFails) {
  PoisonableMutex<int> m(0);
  std::atomic<bool> holding{false};
  std::optional<bool> waiter_got;
  std::thread holder([&] {
    try {
      auto g = m.lock();
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      throw std::runtime_error("boom");
    } catch (...) {
    }
  });
  while (!holding) std::this_thread::yield();
  // The waiter starts only once the holder has the lock, so it blocks and gets the lock only after
  // the throw.
  std::thread waiter([&] { waiter_got = m.lock().has_value(); });
  holder.join();
  waiter.join();
  EXPECT_EQ(waiter_got, false);
}

}  // namespace
}  // namespace harbix
