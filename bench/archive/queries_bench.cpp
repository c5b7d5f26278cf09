// The archive queries on a full log (2,000 lines of 600 bytes): median of 50 runs each.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_queries.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int k_lines = 2000;
constexpr size_t k_line_bytes = 600;
constexpr int k_runs = 50;

template <class F>
double median_us(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < k_runs; ++i) times.push_back(bench::seconds_of(f) * 1e6);
  std::sort(times.begin(), times.end());
  return (times[k_runs / 2 - 1] + times[k_runs / 2]) / 2;
}

}  // namespace

int main() {
  bench::TempDir dir;
  archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());
  std::filesystem::create_directories(archive.data_dir());
  const auto now = archive::to_timestamp(std::chrono::system_clock::now());
  std::string log;
  for (int i = 0; i < k_lines; ++i) {
    archive::ArchiveEntry e;
    e.id = "1709600523120-" + std::to_string(100000 + i);
    e.ts = {now.seconds - (k_lines - i) * 60, 123456700};
    e.dest = "/home/me/归档/2024-03-05/图片/photo" + std::to_string(i) + ".jpg";
    e.size = 1000 + static_cast<std::uint64_t>(i);
    e.action = i % 7 == 0 ? "dedup" : "move";
    e.source = i % 2 ? "watch" : "zone";
    e.src = "/home/me/Documents/WeChat Files/wxid_a/FileStorage/File/";
    const size_t bare = archive::write_entry_line(e).size() + 1;
    e.src += std::string(k_line_bytes - bare - 4, 'p') + ".jpg";
    log += archive::write_entry_line(e) + "\n";
  }
  bench::write_file(archive.log_path(), log);
  std::printf("log: %zu lines, %zu bytes\n", static_cast<size_t>(k_lines), log.size());

  size_t sink = 0;
  bench::figure("history_50_median", median_us([&] { sink += archive::get_archive_history(archive, 50).size(); }), "us");
  bench::figure("stats_median", median_us([&] { sink += archive::get_archive_stats(archive).total_count; }), "us");
  bench::figure("today_watch_entries_median",
                median_us([&] { sink += archive::get_today_watch_entries(archive).size(); }), "us");
  return sink == 0;
}
