// move_files of 10,000 files of 1 KiB into one folder on one file system, archive appends
// included: in one call, and one call per file as the page does; against a bare loop of
// rename(2) over as many files (the floor). The floor and each side take turns, round by round.
//
//   bench_move_files [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/move_files.h"
#include "bench_util.h"

using namespace harbix;

namespace {

constexpr int kFiles = 10000;

std::vector<std::string> make_files(const std::string& folder) {
  std::filesystem::remove_all(folder);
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

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  bench::TempDir dir;
  std::vector<std::string> files;
  const bench::Side floor{
      "rename_loop",
      [&] {
        files = make_files(dir / "floor-src");
        std::filesystem::create_directories(dir / "floor-dst");
      },
      [&] {
        for (int i = 0; i < kFiles; ++i) {
          const std::string to = dir / ("floor-dst/file" + std::to_string(i) + ".txt");
          if (std::rename(files[i].c_str(), to.c_str()) != 0) std::perror("rename");
        }
      },
      [&] { std::filesystem::remove_all(dir / "floor-dst"); },
  };
  // A fresh archive each round: a program just started, on a fresh log.
  std::unique_ptr<archive::Archive> archive;
  const auto fresh_archive = [&] {
    archive.reset();
    std::filesystem::remove_all(dir / "data");
    archive = std::make_unique<archive::Archive>(dir / "data/harbix", real_fs(), real_clock());
  };
  const bench::Side one_call{
      "move_files_one_call",
      [&] {
        files = make_files(dir / "one-src");
        fresh_archive();
      },
      [&] {
        const auto r = archive::move_files(*archive, files, dir / "one-dst", std::nullopt,
                                           std::nullopt);
        if (!r.ok() || r->success.size() != files.size()) std::fprintf(stderr, "filing failed\n");
      },
      [&] { std::filesystem::remove_all(dir / "one-dst"); },
  };
  const bench::Side per_call{
      "move_files_call_per_file",
      [&] {
        files = make_files(dir / "each-src");
        fresh_archive();
      },
      [&] {
        for (const std::string& f : files) {
          const auto r = archive::move_files(*archive, {f}, dir / "each-dst", std::nullopt,
                                             std::nullopt);
          if (!r.ok() || r->success.size() != 1) std::fprintf(stderr, "filing failed\n");
        }
      },
      [&] { std::filesystem::remove_all(dir / "each-dst"); },
  };
  const bench::Rounds one = bench::alternate(rounds, floor, one_call);
  bench::report("10000x1KiB_", floor, one_call, one);
  const bench::Rounds each = bench::alternate(rounds, floor, per_call);
  bench::report("10000x1KiB_", floor, per_call, each);
  bench::ratio(bench::median(one.ratios));
}
