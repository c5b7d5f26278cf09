// The archive queries on a full log (2,000 lines of 600 bytes), 50 runs each, against the floor
// of reading the same file and splitting it into lines: median and range of each, and of each
// run's ratio to the floor run beside it.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_queries.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kLines = 2000;
constexpr size_t kLineBytes = 600;
constexpr int kRuns = 50;

}  // namespace

int main() {
  bench::TempDir dir;
  archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());
  std::filesystem::create_directories(archive.data_dir());
  const auto now = archive::to_timestamp(std::chrono::system_clock::now());
  std::string log;
  for (int i = 0; i < kLines; ++i) {
    archive::ArchiveEntry e;
    e.id = "1709600523120-" + std::to_string(100000 + i);
    e.ts = {now.seconds - (kLines - i) * 60, 123456700};
    e.dest = "/home/me/归档/2024-03-05/图片/photo" + std::to_string(i) + ".jpg";
    e.size = 1000 + static_cast<std::uint64_t>(i);
    e.action = i % 7 == 0 ? "dedup" : "move";
    e.source = i % 2 ? "watch" : "zone";
    e.src = "/home/me/Documents/WeChat Files/wxid_a/FileStorage/File/";
    const size_t bare = archive::write_entry_line(e).size() + 1;
    e.src += std::string(kLineBytes - bare - 4, 'p') + ".jpg";
    log += archive::write_entry_line(e) + "\n";
  }
  bench::write_file(archive.log_path(), log);
  std::printf("log: %zu lines, %zu bytes\n", static_cast<size_t>(kLines), log.size());

  size_t sink = 0;
  // The floor and the three queries take turns, run by run, in an order that turns with the
  // runs, on the same file in the page cache.
  const std::function<void()> runs[] = {
      [&] {
        std::string text;
        (void)real_fs().read_file(archive.log_path(), text, archive::kMaxLogBytes);
        sink += archive::split_lines(text).size();
      },
      [&] { sink += archive::get_archive_history(archive, 50)->size(); },
      [&] { sink += archive::get_archive_stats(archive)->total_count; },
      [&] { sink += archive::get_today_watch_entries(archive)->size(); },
  };
  const char* names[] = {"read_and_split", "history_50", "stats", "today_watch_entries"};
  constexpr size_t kSides = std::size(runs);
  std::vector<std::vector<double>> times(kSides), ratios(kSides);
  for (int run = 0; run < kRuns; ++run) {
    double t[kSides] = {};
    for (size_t k = 0; k < kSides; ++k) {
      const size_t which = (k + static_cast<size_t>(run)) % kSides;
      t[which] = bench::seconds_of(runs[which]);
      times[which].push_back(t[which]);
    }
    for (size_t k = 1; k < kSides; ++k) ratios[k].push_back(t[k] / t[0]);
  }
  for (size_t k = 0; k < kSides; ++k) bench::spread(names[k], times[k], 1e6, "us");
  for (size_t k = 1; k < kSides; ++k)
    bench::spread(std::string(names[k]) + "_ratio", ratios[k], 1, "x");
  return sink == 0;
}
