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
#include <map>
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
  double cpu_ms = 0;  // processor time of the program and all its processes up to the first paint
  double pss_mib = 0;
  std::map<std::string, double> pss_by_process;  // MiB by process name; the program is "program"
};

std::string process_name(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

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

// Processor time of all threads of a process, in ms. Unlike the wall time it hardly grows when
// other work shares the machine, so it shows a change of the work itself under a varying load.
double cpu_ms(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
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
      sample = Sample{std::stod(m[1].str()), 0, 0, {}};
      for (pid_t p : descendants(child)) sample->cpu_ms += cpu_ms(p);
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
    for (pid_t p : descendants(child)) {
      const double kib = pss_kib(p);
      total += kib;
      sample->pss_by_process[p == child ? "program" : process_name(p)] += kib / 1024.0;
    }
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

// The machine's load average over the last minute, to print beside the figures.
double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

struct Program {
  const char* name;
  std::string path;
  fs::path home;
  std::vector<double> paints, cpu, pss;
  std::map<std::string, std::vector<double>> pss_by_process;
};

// The programs take turns run by run, so a load that comes or goes meets both alike.
bool measure(std::vector<Program>& programs, int runs, int settle_ms) {
  for (auto& p : programs) {
    p.home = fs::temp_directory_path() / ("harbix-bench-" + std::to_string(getpid()) + "-" + p.name);
    fs::create_directories(p.home);
    run_once(p.path, p.home, settle_ms);  // warm-up: creates the profile and fills the caches
  }
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    for (auto& p : programs) {
      auto s = run_once(p.path, p.home, settle_ms);
      if (!s) {
        std::cerr << p.name << ": no first paint reported by " << p.path << "\n";
        ok = false;
        break;
      }
      p.paints.push_back(s->paint_ms);
      p.cpu.push_back(s->cpu_ms);
      p.pss.push_back(s->pss_mib);
      for (const auto& [name, mib] : s->pss_by_process) p.pss_by_process[name].push_back(mib);
    }
  }
  for (auto& p : programs) fs::remove_all(p.home);
  return ok;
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
  std::vector<Program> measured{{"harbix", programs[0], {}, {}, {}, {}, {}},
                                {"bare", programs[1], {}, {}, {}, {}, {}}};
  const double load_before = load_average();
  if (!measure(measured, runs, settle_ms)) return 1;
  const double load_after = load_average();
  Sample results[2];
  for (int i = 0; i < 2; ++i) {
    results[i] = {median(measured[i].paints), median(measured[i].cpu), median(measured[i].pss), {}};
    const auto& paints = measured[i].paints;
    const auto [fastest, slowest] = std::minmax_element(paints.begin(), paints.end());
    std::printf(
        "%-8s first paint %7.1f ms (%.0f to %.0f)   CPU %7.1f ms   PSS %7.1f MiB   (median of %d runs)\n",
        measured[i].name, results[i].paint_ms, *fastest, *slowest, results[i].cpu_ms,
        results[i].pss_mib, runs);
  }
  for (const auto& p : measured) {
    std::printf("%-8s PSS by process:", p.name);
    for (const auto& [name, mibs] : p.pss_by_process) std::printf("  %s %.1f", name.c_str(), median(mibs));
    std::printf(" MiB\n");
  }
  std::printf("load average %.1f before, %.1f after\n", load_before, load_after);
  const Sample& ours = results[0];
  const Sample& bare = results[1];
  const double paint_ratio = ours.paint_ms / bare.paint_ms;
  std::printf("CPU (processor time of all processes up to the first paint): %.2f times the floor's\n",
              ours.cpu_ms / bare.cpu_ms);
  const double pss_ratio = ours.pss_mib / bare.pss_mib;
  constexpr double kGoal = 1.1;
  std::printf("ratio: %.2f (first paint), %.2f (PSS); goal at most %.2f: %s\n", paint_ratio,
              pss_ratio, kGoal, paint_ratio <= kGoal && pss_ratio <= kGoal ? "met" : "missed");
  return 0;
}
