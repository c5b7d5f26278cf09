// move_files of 300 small files in one call onto a full log of 2,000 lines, by the length of
// the log's lines: 300 bytes (600 KB, below the trim's threshold), 520 and 600 bytes (above it
// even after a cut) and 8 KiB (the longest lines). Each run starts a fresh archive (a program
// just started) on a fresh log; the four lengths take turns, round by round, in an order that
// turns with the rounds. The ratio is 600 bytes against 300 bytes, round by round.
//
//   bench_long_log [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_log.h"
#include "archive/move_files.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kLines = 2000;
constexpr int kFiles = 300;
constexpr size_t kLengths[] = {300, 520, 600, 8192};
constexpr size_t kCount = std::size(kLengths);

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

double move_300(const std::string& log) {
  bench::TempDir dir;
  archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());
  bench::write_file(archive.log_path(), log);
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(dir / ("src/f" + std::to_string(i) + ".txt"));
    bench::write_file(files.back(), std::string(1024, 'x'));
  }
  bench::write_back_all();
  return bench::seconds_of([&] {
    const auto r = archive::move_files(archive, files, dir / "dst", std::nullopt, std::nullopt);
    if (!r.ok() || r->success.size() != files.size()) std::fprintf(stderr, "filing failed\n");
  });
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  std::vector<std::string> logs;
  for (const size_t bytes : kLengths) logs.push_back(full_log(bytes));
  std::vector<std::vector<double>> times(kCount);
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double t[kCount] = {};
    for (size_t k = 0; k < kCount; ++k) {
      const size_t which = (k + static_cast<size_t>(round)) % kCount;
      t[which] = move_300(logs[which]);
      times[which].push_back(t[which]);
    }
    ratios.push_back(t[2] / t[0]);
  }
  for (size_t k = 0; k < kCount; ++k) {
    const std::string name = "line_bytes_" + std::to_string(kLengths[k]) + "_log_" +
                             std::to_string(kLines * kLengths[k] / 1000) + "kB_move_files_300";
    bench::spread(name, times[k], 1e3, "ms");
  }
  bench::spread("move_files_300_on_600_byte_lines_over_300_byte_lines", ratios, 1, "x");
  bench::ratio(bench::median(ratios));
}
