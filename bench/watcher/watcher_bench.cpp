// Watch-task figures, in-process on the monotonic clock:
// - latency from a file's completion (its rename into the watched folder, or the close after
//   writing it there) to its `file-classified`: p50, p99 and max over 1,000 files at 100 a second,
//   and the p99 beyond the quiet period (goal: at most 50 ms);
// - the time to file bursts of 1,000 and 10,000 files, and how many were missed (must be 0); the
//   rate beside `move_files` of as many files of the same size (goal: 0.6 or better), the quiet
//   period, which every file waits out once, left out of the burst's time;
// - the time to start a task on a tree of 10,000 folders.
// Run it from a release build: build/release/bench/watcher/watcher_bench
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/records.h"
#include "archive/move_files.h"
#include "platform/app.h"
#include "platform/quiet_period.h"
#include "test_support.h"
#include "watcher/watcher_manager.h"

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using harbix::config::ClassifyStrategy;
using harbix::config::WatchTask;
constexpr auto kQuiet = harbix::platform::QuietPeriod::kQuietPeriod;

// Records when each `file-classified` was announced.
class TimingSink final : public harbix::platform::EventSink {
 public:
  void emit_all(std::string_view, std::string) override {
    const auto now = SteadyClock::now();
    {
      std::lock_guard lock(m_mutex);
      m_times.push_back(now);
    }
    m_changed.notify_all();
  }

  // Waits until `count` announcements arrived, or until none came for `quiet`; returns them.
  std::vector<SteadyClock::time_point> wait_for(std::size_t count, std::chrono::seconds quiet) {
    std::unique_lock lock(m_mutex);
    std::size_t seen = m_times.size();
    while (m_times.size() < count) {
      if (!m_changed.wait_for(lock, quiet, [&] { return m_times.size() != seen; })) break;
      seen = m_times.size();
    }
    return m_times;
  }

  void clear() {
    std::lock_guard lock(m_mutex);
    m_times.clear();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<SteadyClock::time_point> m_times;
};

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name.c_str(), value, unit);
}

double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write_small_file(const std::string& path) {
  static const std::string content(1024, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 ||
      ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

struct Folders {
  fs::path root, watch, target, staging;
};

// 1,000 files at 100 a second; each one's completion is timed right after the rename or close.
void latency(const Folders& f, TimingSink& sink, bool by_rename) {
  constexpr int kCount = 1000;
  const std::string kind = by_rename ? "rename" : "close";
  if (by_rename) {
    for (int i = 0; i < kCount; ++i)
      write_small_file(f.staging / ("l" + std::to_string(i) + ".bin"));
  }
  sink.clear();
  std::vector<SteadyClock::time_point> completed(kCount);
  const auto start = SteadyClock::now();
  for (int i = 0; i < kCount; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * i);
    const std::string name = kind + std::to_string(i) + ".bin";
    if (by_rename) {
      fs::rename(f.staging / ("l" + std::to_string(i) + ".bin"), f.watch / name);
    } else {
      write_small_file(f.watch / name);
    }
    completed[i] = SteadyClock::now();
  }
  // One handler files them one after another, so the announcements come in completion order.
  const auto announced = sink.wait_for(kCount, std::chrono::seconds(10));
  std::vector<double> lat;
  for (std::size_t i = 0; i < announced.size() && i < completed.size(); ++i)
    lat.push_back(ms(announced[i] - completed[i]));
  std::sort(lat.begin(), lat.end());
  const auto at = [&](double q) {
    return lat.empty() ? 0.0
                       : lat[std::min(lat.size() - 1, static_cast<std::size_t>(q * lat.size()))];
  };
  print("latency_" + kind + "_p50", at(0.50), "ms");
  print("latency_" + kind + "_p99", at(0.99), "ms");
  print("latency_" + kind + "_max", lat.empty() ? 0.0 : lat.back(), "ms");
  print("latency_" + kind + "_p99_beyond_quiet_period", at(0.99) - ms(kQuiet),
        "ms (goal: at most 50)");
  print("latency_" + kind + "_missed", static_cast<double>(kCount - lat.size()), "files");
}

// `move_files` of `count` files like the burst's, in one call: files a second.
double move_files_rate(const Folders& f, harbix::archive::Archive& archive, int count) {
  const fs::path from = f.staging / ("move" + std::to_string(count));
  fs::create_directories(from);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    files.push_back((from / ("m" + std::to_string(i) + ".bin")).string());
    write_small_file(files.back());
  }
  const auto start = SteadyClock::now();
  const auto r = harbix::archive::move_files(archive, files, (f.root / "moved").string(),
                                             std::nullopt, std::nullopt);
  const double took = ms(SteadyClock::now() - start);
  if (!r.ok() || r->success.size() != files.size()) {
    std::fprintf(stderr, "move_files failed\n");
    std::exit(1);
  }
  print("move_files_" + std::to_string(count) + "_rate", count / (took / 1000), "files/s");
  return count / (took / 1000);
}

// `count` files at once; timed from the first arrival to the last announcement.
void burst(const Folders& f, TimingSink& sink, int count, bool by_rename, double move_rate) {
  const std::string kind = by_rename ? "rename" : "write";
  const fs::path staging = f.staging / ("burst" + std::to_string(count));
  fs::create_directories(staging);
  if (by_rename) {
    for (int i = 0; i < count; ++i) write_small_file(staging / ("f" + std::to_string(i)));
  }
  const std::size_t before = count_files(f.target);
  sink.clear();
  const auto start = SteadyClock::now();
  for (int i = 0; i < count; ++i) {
    const std::string name = "b" + kind + std::to_string(count) + "_" + std::to_string(i) + ".bin";
    if (by_rename) {
      fs::rename(staging / ("f" + std::to_string(i)), f.watch / name);
    } else {
      write_small_file(f.watch / name);
    }
  }
  const auto announced = sink.wait_for(count, std::chrono::seconds(10));
  const double took = announced.empty() ? 0.0 : ms(announced.back() - start);
  const std::size_t filed = count_files(f.target) - before;
  print("burst_" + kind + "_" + std::to_string(count) + "_time", took, "ms");
  print("burst_" + kind + "_" + std::to_string(count) + "_rate",
        took > 0 ? count / (took / 1000) : 0, "files/s");
  print("burst_" + kind + "_" + std::to_string(count) + "_missed",
        static_cast<double>(count) - static_cast<double>(filed), "files");
  const double beyond = took - ms(kQuiet);
  const double rate = beyond > 0 ? count / (beyond / 1000) : 0;
  print("burst_" + kind + "_" + std::to_string(count) + "_rate_beyond_quiet_period", rate,
        "files/s");
  print("ratio_burst_" + kind + "_" + std::to_string(count) + "_to_move_files", rate / move_rate,
        "(goal: 0.6 or better)");
}

void registration(const Folders& f, TimingSink& sink, harbix::archive::Archive& archive) {
  const fs::path tree = f.root / "tree";
  for (int a = 0; a < 100; ++a) {
    for (int b = 0; b < 99; ++b)
      fs::create_directories(tree / std::to_string(a) / std::to_string(b));
  }
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    harbix::watcher::WatcherManager manager(archive);
    const auto start = SteadyClock::now();
    const auto started = manager.start_task({"tree", tree.string(), f.target.string(), true, false,
                                             ClassifyStrategy::flat},
                                            sink);
    runs.push_back(ms(SteadyClock::now() - start));
    if (!started.ok()) {
      std::fprintf(stderr, "start_task failed: %s\n", started.error().c_str());
      std::exit(1);
    }
  }
  std::sort(runs.begin(), runs.end());
  print("registration_10000_folders_median", runs[runs.size() / 2], "ms");
  print("registration_10000_folders_max", runs.back(), "ms");
}

}  // namespace

int main() {
  const harbix::testing::TempDir base(fs::temp_directory_path().string());
  Folders f{base.path(), base.path() / "watch", base.path() / "target", base.path() / "staging"};
  for (const auto& d : {f.watch, f.target, f.staging}) fs::create_directories(d);
  harbix::archive::Archive archive(f.root / "data/harbix", harbix::real_fs(), harbix::real_clock());

  TimingSink sink;
  {
    harbix::watcher::WatcherManager manager(archive);
    const auto started = manager.start_task({"bench", f.watch.string(), f.target.string(), true,
                                             false, ClassifyStrategy::flat},
                                            sink);
    if (!started.ok()) {
      std::fprintf(stderr, "start_task failed: %s\n", started.error().c_str());
      return 1;
    }
    latency(f, sink, true);
    latency(f, sink, false);
    for (int n : {1000, 10000}) {
      const double move_rate = move_files_rate(f, archive, n);
      burst(f, sink, n, true, move_rate);
      burst(f, sink, n, false, move_rate);
    }
  }
  registration(f, sink, archive);
  return 0;
}
