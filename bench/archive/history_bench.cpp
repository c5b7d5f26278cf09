// get_archive_history (the default 50 entries) on a log of 330 MB written by another program:
// 550,000 lines of 600 bytes. Prints the time of a call and the peak memory it took above the
// program's own (the high-water mark of the resident set, reset before the call).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "archive/archive_queries.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kLines = 550'000;
constexpr size_t kLineBytes = 600;

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Sets the high-water mark back to the present resident set.
bool reset_peak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

}  // namespace

int main() {
  bench::TempDir dir;
  archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());
  std::filesystem::create_directories(archive.data_dir());
  {
    // Written a block at a time, so the program itself never holds the log.
    const auto now = archive::to_timestamp(std::chrono::system_clock::now());
    std::ofstream out(archive.log_path(), std::ios::binary);
    std::string block;
    for (int i = 0; i < kLines; ++i) {
      archive::ArchiveEntry e;
      e.id = "1709600523120-" + std::to_string(100000 + i);
      e.ts = {now.seconds - (kLines - i), 123456700};
      e.dest = "/home/me/归档/图片/photo" + std::to_string(i) + ".jpg";
      e.size = 1000;
      e.action = "move";
      e.source = i % 2 ? "watch" : "zone";
      e.src = "/home/me/Documents/";
      const size_t bare = archive::write_entry_line(e).size() + 1;
      e.src += std::string(kLineBytes - bare - 4, 'p') + ".jpg";
      block += archive::write_entry_line(e);
      block += '\n';
      if (block.size() > (1u << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
  }
  std::printf("log: %d lines, %.1f MB\n", kLines,
              static_cast<double>(std::filesystem::file_size(archive.log_path())) / 1e6);
  // Warm the page cache, so the figures are the reading's, not the disk's.
  {
    std::string text;
    std::ifstream in(archive.log_path(), std::ios::binary);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    }
  }

  double best = 1e9;
  long peak = 0;
  size_t answered = 0;
  for (int round = 0; round < 3; ++round) {
    const bool reset = reset_peak();
    const long own = status_kib("VmRSS");
    best = std::min(best, bench::seconds_of([&] {
                      answered = archive::get_archive_history(archive, 50)->size();
                    }));
    const long hwm = status_kib("VmHWM");
    if (!reset || own < 0 || hwm < 0) std::fprintf(stderr, "no peak figures\n");
    peak = std::max(peak, hwm - own);
  }
  if (answered != 50) std::fprintf(stderr, "history answered %zu entries\n", answered);
  bench::figure("history_50_on_330_mb", best * 1e3, "ms");
  bench::figure("history_50_peak_above_own", static_cast<double>(peak) / 1024, "MiB");
}
