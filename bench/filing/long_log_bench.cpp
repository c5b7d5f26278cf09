// move_files of 300 small files in one call onto a full log of 2,000 lines, by the length of
// the log's lines: 300 bytes (600 KB, below the trim's threshold), 520 and 600 bytes (above it
// even after a cut) and 8 KiB (the longest lines). Each round starts a fresh archive (a program
// just started) on a fresh log; the best of five rounds counts. The ratio is 600 bytes against
// 300 bytes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_log.h"
#include "archive/move_files.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kLines = 2000;
constexpr int kFiles = 300;
constexpr int kRounds = 5;

std::string full_log(size_t line_bytes) {
  const auto now = archive::to_timestamp(std::chrono::system_clock::now());
  std::string log;
  log.reserve(kLines * line_bytes);
  for (int i = 0; i < kLines; ++i) {
    archive::ArchiveEntry e;
    e.id = "1709600523120-" + std::to_string(100000 + i);
    e.ts = {now.seconds - (kLines - i) * 60, 123456700};
    e.dest = "/home/me/归档/图片/photo" + std::to_string(i) + ".jpg";
    e.size = 1000;
    e.action = "move";
    e.source = "zone";
    e.src = "/home/me/Documents/";
    const size_t bare = archive::write_entry_line(e).size() + 1;
    e.src += std::string(line_bytes - bare - 4, 'p') + ".jpg";
    log += archive::write_entry_line(e) + "\n";
  }
  return log;
}

double move_300(size_t line_bytes) {
  const std::string log = full_log(line_bytes);
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bench::TempDir dir;
    archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());
    bench::write_file(archive.log_path(), log);
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
      files.push_back(dir / ("src/f" + std::to_string(i) + ".txt"));
      bench::write_file(files.back(), std::string(1024, 'x'));
    }
    best = std::min(best, bench::seconds_of([&] {
                      const auto r = archive::move_files(archive, files, dir / "dst", std::nullopt,
                                                         std::nullopt);
                      if (!r.ok() || r->success.size() != files.size())
                        std::fprintf(stderr, "filing failed\n");
                    }));
  }
  return best;
}

}  // namespace

int main() {
  double at_300 = 0, at_600 = 0;
  for (const size_t bytes : {300, 520, 600, 8192}) {
    const double t = move_300(bytes);
    std::printf("line_bytes_%zu: log %.2f MB, move_files_300 %.3f ms, %.3f ms a file\n", bytes,
                kLines * bytes / 1e6, t * 1e3, t / kFiles * 1e3);
    if (bytes == 300) at_300 = t;
    if (bytes == 600) at_600 = t;
  }
  bench::figure("move_files_300_on_600_byte_lines_over_300_byte_lines", at_600 / at_300, "x");
  bench::ratio(at_600 / at_300);
}
