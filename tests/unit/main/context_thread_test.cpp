/*
 * Tests build_context_on_thread, which runs a builder on a thread of its own and returns the
 * AppContext that the builder makes. From inside the builder, the first test records whether the
 * builder ran off the caller's thread and the stack size pthread reports. The death test checks
 * that any thrown value ends the process with code 101 and a single fixed line.
 */
#include "main/context_thread.h"

#include <pthread.h>

#include <stdexcept>

#include <gtest/gtest.h>

namespace harbix::main {
namespace {

TEST(ContextThread, BuildsOnAThreadOfItsOwnWithAnEightMegabyteStack) {
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack = 0;
  const platform::AppContext context = build_context_on_thread([&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    // pthread_getattr_np reads the running thread's attributes, and their stack size must be at
    // least 8 MiB, that is 8388608 bytes.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    platform::AppContext made;
    made.product_name = "built";
    return made;
  });
  EXPECT_EQ(context.product_name, "built");
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
}

TEST(ContextThreadDeathTest, AnythingThrownEndsTheProcessWith101AndOneLine) {
  // The threadsafe style re-runs the test binary for each death check, which suits code that
  // starts its own thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::function<platform::AppContext()> failing[] = {
      []() -> platform::AppContext { throw std::runtime_error("no page files"); },
      []() -> platform::AppContext { throw 42; },  // not a std::exception
  };
  for (const auto& build : failing) {
    // The anchored pattern requires stderr to be exactly that one line; the thrown message "no
    // page files" must not appear in it.
    EXPECT_EXIT(build_context_on_thread(build), testing::ExitedWithCode(101),
                "^the generated application context failed during its creation\n$");
  }
}

}  // namespace
}  // namespace harbix::main
