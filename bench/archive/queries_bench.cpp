// The archive queries on a full log (2,000 lines of 600 bytes): median of 50 runs each, against
// the floor of reading the same file and splitting it into lines; the ratios come last.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_queries.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kLines = 2000;
constexpr size_t kLineBytes = 600;
constexpr int kRuns = 50;

template <class F>
double median_us(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) times.push_back(bench::seconds_of(f) * 1e6);
  std::sort(times.begin(), times.end());
  return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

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
  const double floor = median_us([&] {
    std::string text;
    (void)real_fs().read_file(archive.log_path(), text, archive::kMaxLogBytes);
    sink += archive::split_lines(text).size();
  });
  const double history = median_us(
      [&] { sink += archive::get_archive_history(archive, 50)->size(); });
  const double stats = median_us([&] { sink += archive::get_archive_stats(archive)->total_count; });
  const double today = median_us(
      [&] { sink += archive::get_today_watch_entries(archive)->size(); });
  bench::figure("read_and_split_median", floor, "us");
  bench::figure("history_50_median", history, "us");
  bench::figure("stats_median", stats, "us");
  bench::figure("today_watch_entries_median", today, "us");
  bench::figure("history_50_ratio", history / floor, "x");
  bench::figure("stats_ratio", stats / floor, "x");
  bench::figure("today_watch_entries_ratio", today / floor, "x");
  return sink == 0;
}
