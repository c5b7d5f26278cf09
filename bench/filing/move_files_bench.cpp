// move_files of 10,000 files of 1 KiB into one folder on one file system, archive appends
// included: in one call, and one call per file as the page does; against a bare loop of
// rename(2) over as many files (the floor).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "archive/move_files.h"

using namespace harbix;

namespace {

constexpr int kFiles = 10000;

std::vector<std::string> make_files(const std::string& folder) {
  std::filesystem::create_directories(folder);
  const std::string content(1024, 'x');
  std::vector<std::string> paths;
  paths.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(folder + "/file" + std::to_string(i) + ".txt");
    bench::write_file(paths.back(), content);
  }
  return paths;
}

}  // namespace

int main() {
  // The machine's noise is large next to these figures: the best of three rounds counts.
  constexpr int kRounds = 3;
  double floor = 1e9, one_call = 1e9, per_call = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bench::TempDir dir;
    archive::Archive archive(dir / "data/harbix", real_fs(), real_clock());

    const auto floor_files = make_files(dir / "floor-src");
    std::filesystem::create_directories(dir / "floor-dst");
    floor = std::min(floor, bench::seconds_of([&] {
                       for (int i = 0; i < kFiles; ++i) {
                         const std::string to = dir /
                                                ("floor-dst/file" + std::to_string(i) + ".txt");
                         if (std::rename(floor_files[i].c_str(), to.c_str()) != 0)
                           std::perror("rename");
                       }
                     }));

    const auto one_call_files = make_files(dir / "one-src");
    one_call = std::min(one_call, bench::seconds_of([&] {
                          const auto r = archive::move_files(archive, one_call_files,
                                                             dir / "one-dst", std::nullopt,
                                                             std::nullopt);
                          if (!r.ok() || r->success.size() != one_call_files.size())
                            std::fprintf(stderr, "filing failed\n");
                        }));

    std::filesystem::remove(archive.log_path());
    const auto per_call_files = make_files(dir / "each-src");
    per_call = std::min(per_call, bench::seconds_of([&] {
                          for (const std::string& f : per_call_files) {
                            const auto r = archive::move_files(archive, {f}, dir / "each-dst",
                                                               std::nullopt, std::nullopt);
                            if (!r.ok() || r->success.size() != 1)
                              std::fprintf(stderr, "filing failed\n");
                          }
                        }));
  }

  bench::figure("rename_loop_10000", floor * 1e3, "ms");
  bench::figure("move_files_one_call_10000", one_call * 1e3, "ms");
  bench::figure("move_files_call_per_file_10000", per_call * 1e3, "ms");
  bench::figure("rename_per_file", floor / kFiles * 1e6, "us");
  bench::figure("move_files_per_file", one_call / kFiles * 1e6, "us");
  bench::figure("call_per_file_ratio", per_call / floor, "x");
  bench::ratio(one_call / floor);
}
