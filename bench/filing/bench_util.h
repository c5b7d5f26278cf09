// Small helpers for the filing and archive benchmarks: the temporary folder and file writing of
// the tests, a stopwatch, the figure lines ("name: value unit") and the rounds that compare a
// side with its anchor.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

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

// The median of `v` (the mean of the middle two for an even count).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every dirty page of every file system written back: the side timed next neither pays for the
// writes of the one before nor finds its own files half written back.
inline void write_back_all() { ::sync(); }

// One side of a comparison: `prepare` sets its files up (untimed; both sides start from the same
// state), `run` is timed.
struct Side {
  std::string name;
  std::function<void()> prepare;
  std::function<void()> run;
  std::function<void()> clean = [] {};  // untimed, after the run
};

struct Rounds {
  std::vector<double> anchor;  // seconds, one a round
  std::vector<double> side;
  std::vector<double> ratios;  // side / anchor of each round
};

// The anchor and the side take turns, the order swapped every round (A B, B A, A B, ...), so a
// load that comes or goes meets both alike; both run on the cores this process may use (a
// child process, such as cp, inherits them). Everything is written back before each timed run.
inline Rounds alternate(int rounds, const Side& anchor, const Side& side) {
  Rounds out;
  for (int round = 0; round < rounds; ++round) {
    double t[2] = {0, 0};
    const Side* order[2] = {&anchor, &side};
    if (round % 2) std::swap(order[0], order[1]);
    for (const Side* s : order) {
      s->prepare();
      write_back_all();
      const double took = seconds_of(s->run);
      s->clean();
      t[s == &anchor ? 0 : 1] = took;
    }
    out.anchor.push_back(t[0]);
    out.side.push_back(t[1]);
    out.ratios.push_back(t[1] / t[0]);
  }
  return out;
}

// "name: median unit (min-max, n rounds)", in milliseconds for times.
inline void spread(const std::string& name, const std::vector<double>& v, double scale,
                   const char* unit) {
  if (v.empty()) return;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("%s: %.3f %s (%.3f-%.3f, %zu rounds)\n", name.c_str(), median(v) * scale, unit,
              *lo * scale, *hi * scale, v.size());
  std::fflush(stdout);
}

// The figures of alternated rounds: each side's time and the round's ratio, median and range.
inline void report(const std::string& prefix, const Side& anchor, const Side& side,
                   const Rounds& r) {
  spread(prefix + anchor.name, r.anchor, 1e3, "ms");
  spread(prefix + side.name, r.side, 1e3, "ms");
  spread(prefix + side.name + "_over_" + anchor.name, r.ratios, 1, "x");
}

}  // namespace harbix::bench
