// Start-up benchmark: time from main() to the first paint of the first window, and the memory
// (PSS) of the program with all its processes once it has settled, for our program and for the
// bare GTK + WebKitGTK floor. Prints both, and their ratio.
//
//   startup_bench [--runs N] [--settle-ms MS] HARBIX BARE
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sample {
  double paint_ms = 0;
  double pss_mib = 0;
};

std::vector<pid_t> descendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, ppid
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    all.emplace_back(std::stoi(name), ppid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, ppid] : all) {
      if (ppid == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

double pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double value;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value >> unit;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

std::optional<Sample> run_once(const std::string& program, const fs::path& home, int settle_ms) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    dup2(pipefd[1], STDERR_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("HARBIX_LOG", "startup=info", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  FILE* err = fdopen(pipefd[0], "r");
  static const std::regex paint(R"(first paint(?: of main)?: ([0-9.]+) ms)");
  std::optional<Sample> sample;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, err)) {
    std::cmatch m;
    if (std::regex_search(buffer, m, paint)) {
      sample = Sample{std::stod(m[1].str()), 0};
      break;
    }
  }
  if (sample) {
    // Keep draining the program's standard error while it settles.
    std::thread drain([err] {
      char b[4096];
      while (fgets(b, sizeof b, err)) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    double total = 0;
    for (pid_t p : descendants(child)) total += pss_kib(p);
    sample->pss_mib = total / 1024.0;
    kill(-child, SIGTERM);
    waitpid(child, nullptr, 0);
    drain.join();
  } else {
    kill(-child, SIGTERM);
    waitpid(child, nullptr, 0);
  }
  fclose(err);
  return sample;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool measure(const char* name, const std::string& program, int runs, int settle_ms,
             Sample& out) {
  const fs::path home = fs::temp_directory_path() / ("harbix-bench-" + std::to_string(getpid()) + "-" + name);
  fs::create_directories(home);
  std::vector<double> paints, pss;
  run_once(program, home, settle_ms);  // warm-up: creates the profile and fills the caches
  for (int i = 0; i < runs; ++i) {
    auto s = run_once(program, home, settle_ms);
    if (!s) {
      std::cerr << name << ": no first paint reported by " << program << "\n";
      fs::remove_all(home);
      return false;
    }
    paints.push_back(s->paint_ms);
    pss.push_back(s->pss_mib);
  }
  fs::remove_all(home);
  out = {median(paints), median(pss)};
  std::printf("%-8s first paint %7.1f ms   PSS %7.1f MiB   (median of %d runs)\n", name,
              out.paint_ms, out.pss_mib, runs);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int settle_ms = 3000;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--settle-ms" && i + 1 < argc) {
      settle_ms = std::atoi(argv[++i]);
    } else {
      programs.push_back(a);
    }
  }
  if (programs.size() != 2 || !std::getenv("DISPLAY")) {
    std::cerr << "usage: startup_bench [--runs N] [--settle-ms MS] HARBIX BARE (with DISPLAY set)\n";
    return 2;
  }
  Sample ours, bare;
  if (!measure("harbix", programs[0], runs, settle_ms, ours)) return 1;
  if (!measure("bare", programs[1], runs, settle_ms, bare)) return 1;
  const double paint_ratio = ours.paint_ms / bare.paint_ms;
  const double pss_ratio = ours.pss_mib / bare.pss_mib;
  constexpr double kGoal = 1.1;
  std::printf("ratio: %.2f (first paint), %.2f (PSS); goal at most %.2f: %s\n", paint_ratio,
              pss_ratio, kGoal, paint_ratio <= kGoal && pss_ratio <= kGoal ? "met" : "missed");
  return 0;
}
