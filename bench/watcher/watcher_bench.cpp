// Watch-task figures, in-process on the monotonic clock:
// - latency from a file's completion (its rename into the watched folder, or the close after
//   writing it there) to its `file-classified`: p50, p99 and max over 1,000 files at 100 a second,
//   and the p99 beyond the quiet period (goal: at most 50 ms);
// - bursts: 10,000 files renamed into the watched folder one by one, and 20,000 files moved in by
//   one rename of their folder, each beside `move_files` of as many files of the same size in one
//   call (goal: 0.6 of its rate or better). The two sides take turns over several rounds in this
//   one process (so on the same cores), the order changing each round, each on files made the same
//   way just before and written back to disk (or, with --fresh, not) on both. The quiet period,
//   which every file waits out once, is left out of the watcher's time. Median and range;
// - the time to start a task on a tree of 10,000 folders.
// Run it from a release build: build/release/bench/watcher/watcher_bench [--rounds N] [--fresh]
//   [--bursts-only] [--burst each|folder]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/move_files.h"
#include "config/records.h"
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

// Records when each `file-classified` was announced. Cheap for the announcer, as the program's
// own event queue is: the waiter is woken only once what it waits for is all there.
class TimingSink final : public harbix::platform::EventSink {
 public:
  void emit_all(std::string_view event, std::string) override {
    if (event != "file-classified") return;
    const auto now = SteadyClock::now();
    bool done;
    {
      std::lock_guard lock(m_mutex);
      m_times.push_back(now);
      done = m_times.size() == m_wanted;
    }
    if (done) m_changed.notify_all();
  }

  // Waits until `count` announcements arrived, or until none came for `quiet`; returns them.
  std::vector<SteadyClock::time_point> wait_for(std::size_t count, std::chrono::seconds quiet) {
    std::unique_lock lock(m_mutex);
    m_wanted = count;
    std::size_t seen = m_times.size();
    auto last_change = SteadyClock::now();
    while (m_times.size() < count) {
      m_changed.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return m_times.size() >= count; });
      const auto now = SteadyClock::now();
      if (m_times.size() != seen) {
        seen = m_times.size();
        last_change = now;
      } else if (now - last_change >= quiet) {
        break;
      }
    }
    m_wanted = 0;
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
  std::size_t m_wanted = 0;
};

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s: %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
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

// Writes back what is waiting for the file system that holds `any`.
void write_back(const fs::path& any) {
  const int fd = ::open(any.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
}

// `count` files of 1 KiB in a new folder `dir`, by name order.
std::vector<std::string> make_sources(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::vector<std::string> files;
  files.reserve(count);
  for (int i = 0; i < count; ++i) {
    files.push_back((dir / ("f" + std::to_string(i) + ".bin")).string());
    write_small_file(files.back());
  }
  return files;
}

struct Folders {
  fs::path root, watch, target, staging, moved;
};

struct Summary {
  double median, low, high;
};

Summary summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void print_summary(const std::string& name, const std::vector<double>& values, const char* unit) {
  const Summary s = summary(values);
  std::printf("%s: %.3f %s (range %.3f-%.3f over %zu rounds)\n", name.c_str(), s.median, unit,
              s.low, s.high, values.size());
  std::fflush(stdout);
}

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

// How one side's files reach the watched folder: one rename per file, or one of their folder.
enum class Arrival { each_file, whole_folder };

struct Side {
  double rate = 0;  // files a second
  std::size_t missed = 0;
  double arrivals_ms = 0;  // the watcher's: how long the renames into the folder took
};

Side watcher_side(const Folders& f, TimingSink& sink, const std::vector<std::string>& files,
                  const fs::path& sources, Arrival arrival, const std::string& tag) {
  sink.clear();
  const auto start = SteadyClock::now();
  if (arrival == Arrival::whole_folder) {
    fs::rename(sources, f.watch / tag);
  } else {
    for (std::size_t i = 0; i < files.size(); ++i)
      fs::rename(files[i], f.watch / (tag + "_" + std::to_string(i) + ".bin"));
  }
  const auto arrived = SteadyClock::now();
  const auto announced = sink.wait_for(files.size(), std::chrono::seconds(10));
  Side side;
  side.arrivals_ms = ms(arrived - start);
  side.missed = files.size() - std::min(files.size(), announced.size());
  const double beyond = announced.empty() ? 0 : ms(announced.back() - start) - ms(kQuiet);
  side.rate = beyond > 0 ? static_cast<double>(announced.size()) / (beyond / 1000) : 0;
  return side;
}

Side move_files_side(const Folders& f, harbix::archive::Archive& archive,
                     const std::vector<std::string>& files) {
  const auto start = SteadyClock::now();
  const auto r = harbix::archive::move_files(archive, files, f.moved.string(), std::nullopt,
                                             ClassifyStrategy::flat);
  const double took = ms(SteadyClock::now() - start);
  Side side;
  side.missed = r.ok() ? files.size() - r->success.size() : files.size();
  side.rate = static_cast<double>(files.size()) / (took / 1000);
  return side;
}

// Rounds of the watcher against move_files on `count` files, the order turning each round.
void burst(const Folders& f, TimingSink& sink, harbix::archive::Archive& archive, int count,
           Arrival arrival, int rounds, bool written_back) {
  const std::string name = (arrival == Arrival::whole_folder ? "folder_rename_" : "rename_burst_") +
                           std::to_string(count);
  std::vector<double> watcher_rates, move_rates, ratios;
  std::size_t missed = 0;
  for (int round = 0; round < rounds; ++round) {
    // Both sides start from empty targets and on files made the same way, in the same state.
    for (const auto& dir : {f.target, f.moved, f.staging}) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    for (const auto& entry : fs::directory_iterator(f.watch)) fs::remove_all(entry.path());
    const std::string tag = name + "_r" + std::to_string(round);
    const fs::path watcher_dir = f.staging / (tag + "_w");
    const fs::path move_dir = f.staging / (tag + "_m");
    const auto watcher_files = make_sources(watcher_dir, count);
    const auto move_sources = make_sources(move_dir, count);
    if (written_back) write_back(f.staging);

    Side w, m;
    if (round % 2 == 0) {
      w = watcher_side(f, sink, watcher_files, watcher_dir, arrival, tag);
      m = move_files_side(f, archive, move_sources);
    } else {
      m = move_files_side(f, archive, move_sources);
      w = watcher_side(f, sink, watcher_files, watcher_dir, arrival, tag);
    }
    std::printf(
        "  %s round %d (%s first): watcher %.0f files/s, move_files %.0f files/s, "
        "ratio %.3f, missed %zu+%zu (the renames in took %.0f ms)\n",
        name.c_str(), round + 1, round % 2 == 0 ? "watcher" : "move_files", w.rate, m.rate,
        m.rate > 0 ? w.rate / m.rate : 0.0, w.missed, m.missed, w.arrivals_ms);
    std::fflush(stdout);
    watcher_rates.push_back(w.rate);
    move_rates.push_back(m.rate);
    ratios.push_back(m.rate > 0 ? w.rate / m.rate : 0);
    missed += w.missed + m.missed;
  }
  print_summary(name + "_watcher_rate_beyond_quiet_period", watcher_rates, "files/s");
  print_summary(name + "_move_files_rate", move_rates, "files/s");
  print_summary("ratio_" + name + "_to_move_files", ratios, "(goal: 0.6 or better)");
  print(name + "_missed", static_cast<double>(missed), "files (must be 0)");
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
  print_summary("registration_10000_folders", runs, "ms");
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool written_back = true;
  bool bursts_only = false;
  std::string only;  // one burst only: "each" or "folder"
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--fresh") == 0) {
      written_back = false;
    } else if (std::strcmp(argv[i], "--bursts-only") == 0) {
      bursts_only = true;
    } else if (std::strcmp(argv[i], "--burst") == 0 && i + 1 < argc) {
      only = argv[++i];
      bursts_only = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--fresh] [--bursts-only] [--burst each|folder]\n",
                   argv[0]);
      return 2;
    }
  }
  const harbix::testing::TempDir base(fs::temp_directory_path().string());
  Folders f{base.path(), base.path() / "watch", base.path() / "target", base.path() / "staging",
            base.path() / "moved"};
  for (const auto& d : {f.watch, f.target, f.staging, f.moved}) fs::create_directories(d);
  harbix::archive::Archive archive(f.root / "data/harbix", harbix::real_fs(), harbix::real_clock());
  std::printf("files %s\n", written_back ? "written back before each side" : "not written back");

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
    if (!bursts_only) {
      latency(f, sink, true);
      latency(f, sink, false);
    }
    if (only != "folder") burst(f, sink, archive, 10000, Arrival::each_file, rounds, written_back);
    if (only != "each") burst(f, sink, archive, 20000, Arrival::whole_folder, rounds, written_back);
  }
  if (!bursts_only) registration(f, sink, archive);
  return 0;
}
