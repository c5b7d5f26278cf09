// files_identical on two identical 1 GiB files against cmp, both reading from a warm page cache;
// the two take turns, round by round.
//
//   bench_identical [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "archive/file_ops.h"
#include "bench_util.h"

using namespace harbix;

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  bench::TempDir dir;
  constexpr size_t kChunk = 1u << 20;
  constexpr int kChunks = 1024;
  std::string chunk(kChunk, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 11);
  for (const char* name : {"a", "b"}) {
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int i = 0; i < kChunks; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        std::perror("write");
        return 1;
      }
    }
    ::close(fd);
  }
  const std::string cmd = "cmp -s '" + (dir / "a") + "' '" + (dir / "b") + "'";
  // Warm both files into the page cache first (and write them back), so both sides read from
  // memory alike.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cmp: files differ\n");
  const bench::Side cmp{"cmp", [] {},
                        [&] {
                          if (std::system(cmd.c_str()) != 0)
                            std::fprintf(stderr, "cmp: files differ\n");
                        }};
  const bench::Side ours{"files_identical", [] {},
                         [&] {
                           if (!archive::files_identical(dir / "a", dir / "b", real_fs()))
                             std::fprintf(stderr, "not identical\n");
                         }};
  const bench::Rounds r = bench::alternate(rounds, cmp, ours);
  bench::report("1GiB_", cmp, ours, r);
  bench::ratio(bench::median(r.ratios));
}
