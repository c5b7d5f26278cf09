// 20 files of 64 MiB moved across file systems (/tmp -> /dev/shm) by move_files, against cp + rm
// of the same files.
#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_util.h"
#include "archive/move_files.h"

using namespace harbix;

namespace {

constexpr int kFiles = 20;
constexpr size_t kSize = 64u << 20;

std::vector<std::string> make_files(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::string content(kSize, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 13);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(folder + "/big" + std::to_string(i) + ".bin");
    content[0] = static_cast<char>(i);
    bench::write_file(paths.back(), content);
  }
  return paths;
}

}  // namespace

int main() {
  struct stat a {
  }, b{};
  if (::stat("/tmp", &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
    std::printf("skipped: /tmp and /dev/shm are on one file system\n");
    return 0;
  }
  bench::TempDir here;
  bench::TempDir there("/dev/shm");
  archive::Archive archive(here / "data/harbix", real_fs(), real_clock());

  // Two rounds, alternating, the best of each counts: the machine's noise is large.
  double cp = 1e9, ours = 1e9;
  for (int round = 0; round < 2; ++round) {
    const auto cp_files = make_files(here / "cp-src");
    std::filesystem::create_directories(there / "cp-dst");
    // One cp and one rm for all files, so process start-up does not count against cp.
    std::string names;
    for (const std::string& f : cp_files) names += " '" + f + "'";
    const std::string cmd = "cp" + names + " '" + (there / "cp-dst/") + "' && rm" + names;
    cp = std::min(cp, bench::seconds_of([&] {
                    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
                  }));
    std::filesystem::remove_all(there / "cp-dst");

    const auto ours_files = make_files(here / "ours-src");
    ours = std::min(ours, bench::seconds_of([&] {
                      const auto r = archive::move_files(archive, ours_files, there / "ours-dst",
                                                         std::nullopt, std::nullopt);
                      if (!r.ok() || r->success.size() != ours_files.size())
                        std::fprintf(stderr, "filing failed\n");
                    }));
    std::filesystem::remove_all(there / "ours-dst");
  }

  const double mib = static_cast<double>(kFiles) * static_cast<double>(kSize) / (1 << 20);
  bench::figure("cp_rm_20x64MiB", cp * 1e3, "ms");
  bench::figure("move_files_20x64MiB", ours * 1e3, "ms");
  bench::figure("cp_rm_throughput", mib / cp, "MiB/s");
  bench::figure("move_files_throughput", mib / ours, "MiB/s");
  bench::ratio(ours / cp);
}
