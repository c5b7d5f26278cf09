// Files moved across file systems, from a tmpfs (/dev/shm) to the disk (/tmp), by move_files in
// one call, against `cp` + `sync -f` + `rm` of the same files (the durable move a user would
// type): 2,000 files of 1 KiB, and 20 files of 64 MiB. The two take turns, round by round.
//
//   bench_cross_fs [--rounds N] [--big-rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "archive/move_files.h"
#include "bench_util.h"

using namespace harbix;

namespace {

struct Case {
  const char* name;
  int files;
  size_t size;
  int rounds;
};

std::vector<std::string> make_files(const std::string& folder, const Case& c) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::string content(c.size, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 2654435761u >> 13);
  std::vector<std::string> paths;
  paths.reserve(static_cast<size_t>(c.files));
  for (int i = 0; i < c.files; ++i) {
    paths.push_back(folder + "/f" + std::to_string(i) + ".bin");
    content[0] = static_cast<char>(i);
    bench::write_file(paths.back(), content);
  }
  return paths;
}

bench::Rounds run(const Case& c, const bench::TempDir& shm, const bench::TempDir& disk) {
  std::vector<std::string> cp_files, our_files;
  const std::string cp_dst = disk / "cp-dst", our_dst = disk / "ours-dst";
  const std::string script = disk / "cp.sh";
  const std::string cmd = "sh '" + script + "'";
  const bench::Side cp{
      "cp_sync_rm",
      [&] {
        cp_files = make_files(shm / "cp-src", c);
        std::filesystem::create_directories(cp_dst);
        // One cp, one sync and one rm for all files, so process starts barely count; from a
        // script, since one argument of `sh -c` holds at most 128 KiB.
        std::string names;
        for (const std::string& f : cp_files) names += " '" + f + "'";
        bench::write_file(script, "cp" + names + " '" + cp_dst + "/' && sync -f '" + cp_dst +
                                      "' && rm" + names + "\n");
      },
      [&] {
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cp failed\n");
      },
      [&] { std::filesystem::remove_all(cp_dst); },
  };
  archive::Archive archive(disk / "data/harbix", real_fs(), real_clock());
  const bench::Side ours{
      "move_files",
      [&] {
        our_files = make_files(shm / "ours-src", c);
        std::filesystem::remove(archive.log_path());
      },
      [&] {
        const auto r = archive::move_files(archive, our_files, our_dst, std::nullopt, std::nullopt);
        if (!r.ok() || r->success.size() != our_files.size())
          std::fprintf(stderr, "filing failed\n");
      },
      [&] { std::filesystem::remove_all(our_dst); },
  };
  const bench::Rounds r = bench::alternate(c.rounds, cp, ours);
  bench::report(std::string(c.name) + "_", cp, ours, r);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Case small{"2000x1KiB", 2000, 1024, 9};
  Case big{"20x64MiB", 20, 64u << 20, 3};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) small.rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--big-rounds") == 0) big.rounds = std::atoi(argv[i + 1]);
  }
  struct stat a {
  }, b{};
  if (::stat("/tmp", &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
    std::printf("skipped: /tmp and /dev/shm are on one file system\n");
    return 0;
  }
  bench::TempDir shm("/dev/shm");
  bench::TempDir disk;
  const bench::Rounds r = run(small, shm, disk);
  if (big.rounds > 0) run(big, shm, disk);
  bench::ratio(bench::median(r.ratios));
}
