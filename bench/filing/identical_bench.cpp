// files_identical on two identical 1 GiB files against cmp, both with a warm page cache.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "archive/file_ops.h"
#include "bench_util.h"

using namespace harbix;

int main() {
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
  // Warm both files into the page cache first, so both sides read from memory.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cmp: files differ\n");

  double cmp = 1e9, ours = 1e9;
  for (int round = 0; round < 3; ++round) {
    cmp = std::min(cmp, bench::seconds_of([&] {
                     if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cmp: files differ\n");
                   }));
    ours = std::min(ours, bench::seconds_of([&] {
                      if (!archive::files_identical(dir / "a", dir / "b", real_fs()))
                        std::fprintf(stderr, "not identical\n");
                    }));
  }
  bench::figure("cmp_1GiB", cmp * 1e3, "ms");
  bench::figure("files_identical_1GiB", ours * 1e3, "ms");
  bench::ratio(ours / cmp);
}
