// Small helpers for the filing and archive benchmarks: the temporary folder and file writing of
// the tests, a stopwatch and the figure lines ("name: value unit").
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "test_support.h"

namespace harbix::bench {

using harbix::testing::TempDir;
using harbix::testing::write_file;

template <class F>
double seconds_of(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void figure(const char* name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

inline void ratio(double value) { std::printf("ratio: %.2f\n", value); }

}  // namespace harbix::bench
