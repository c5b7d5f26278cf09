// Start-up benchmark: time from main() to the first paint of the first window, and the memory
// (PSS) of the program with all its processes once it has settled, for our program (painting in
// software and with the GPU) and for two bare GTK + WebKitGTK programs: the floor on empty pages,
// and the static copy of the main panel (its DOM and style sheet, no script) in the first window.
// Prints all of them, and the ratios.
//
//   startup_bench [--runs N] [--settle-ms MS] HARBIX BARE COPY_HTML COPY_BASE_URI
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  double whole_ms = -1;  // our program: the main panel's zones and strip drawn; -1 when not seen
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

struct Launch {
  std::vector<std::string> argv;  // the program first
  std::vector<std::pair<std::string, std::string>> env;
};

std::optional<Sample> run_once(const Launch& launch, const fs::path& home, int settle_ms) {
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
    for (const auto& [name, value] : launch.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipefd[1]);
  FILE* err = fdopen(pipefd[0], "r");
  static const std::regex paint(R"(first paint(?: of main)?: ([0-9.]+) ms)");
  static const std::regex whole(R"(main whole: ([0-9.]+) ms)");
  std::optional<Sample> sample;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, err)) {
    std::cmatch m;
    if (std::regex_search(buffer, m, paint)) {
      sample = Sample{};
      sample->paint_ms = std::stod(m[1].str());
      for (pid_t p : descendants(child)) sample->cpu_ms += cpu_ms(p);
      break;
    }
  }
  if (sample) {
    // Keep draining the program's standard error while it settles.
    std::atomic<double> whole_ms{-1};
    std::thread drain([err, &whole_ms] {
      char b[4096];
      while (fgets(b, sizeof b, err)) {
        std::cmatch m;
        if (std::regex_search(b, m, whole)) whole_ms = std::stod(m[1].str());
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
    sample->whole_ms = whole_ms;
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
  Launch launch;
  fs::path home;
  std::vector<double> paints, cpu, pss, wholes;
  std::map<std::string, std::vector<double>> pss_by_process;
};

// The programs take turns run by run, so a load that comes or goes meets both alike.
bool measure(std::vector<Program>& programs, int runs, int settle_ms) {
  for (auto& p : programs) {
    p.home = fs::temp_directory_path() / ("harbix-bench-" + std::to_string(getpid()) + "-" + p.name);
    fs::create_directories(p.home);
    run_once(p.launch, p.home, settle_ms);  // warm-up: creates the profile and fills the caches
  }
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    for (auto& p : programs) {
      auto s = run_once(p.launch, p.home, settle_ms);
      if (!s) {
        std::cerr << p.name << ": no first paint reported by " << p.launch.argv[0] << "\n";
        ok = false;
        break;
      }
      p.paints.push_back(s->paint_ms);
      p.cpu.push_back(s->cpu_ms);
      p.pss.push_back(s->pss_mib);
      if (s->whole_ms >= 0) p.wholes.push_back(s->whole_ms - s->paint_ms);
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
  if (programs.size() != 4 || !std::getenv("DISPLAY")) {
    std::cerr << "usage: startup_bench [--runs N] [--settle-ms MS] HARBIX BARE COPY_HTML COPY_BASE_URI"
                 " (with DISPLAY set)\n";
    return 2;
  }
  enum { kSoftware, kGpu, kBare, kCopy };
  std::vector<Program> measured{
      {"harbix", {{programs[0]}, {{"HARBIX_GPU", "off"}}}, {}, {}, {}, {}, {}, {}},
      {"harbix-gpu", {{programs[0]}, {{"HARBIX_GPU", "on"}}}, {}, {}, {}, {}, {}, {}},
      {"bare", {{programs[1]}, {}}, {}, {}, {}, {}, {}, {}},
      {"copy", {{programs[1], programs[2], programs[3]}, {}}, {}, {}, {}, {}, {}, {}},
  };
  const double load_before = load_average();
  if (!measure(measured, runs, settle_ms)) return 1;
  const double load_after = load_average();
  std::vector<Sample> results(measured.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    results[i] = {median(measured[i].paints), -1, median(measured[i].cpu), median(measured[i].pss), {}};
    const auto& paints = measured[i].paints;
    const auto [fastest, slowest] = std::minmax_element(paints.begin(), paints.end());
    std::printf(
        "%-10s first paint %7.1f ms (%.0f to %.0f)   CPU %7.1f ms   PSS %7.1f MiB   (median of %d runs)\n",
        measured[i].name, results[i].paint_ms, *fastest, *slowest, results[i].cpu_ms,
        results[i].pss_mib, runs);
  }
  for (const auto& p : measured) {
    std::printf("%-10s PSS by process:", p.name);
    for (const auto& [name, mibs] : p.pss_by_process) std::printf("  %s %.1f", name.c_str(), median(mibs));
    std::printf(" MiB\n");
  }
  for (int i : {kSoftware, kGpu}) {
    const auto& w = measured[i].wholes;
    if (w.empty()) {
      std::printf("%-10s zones and strip drawn: not reported\n", measured[i].name);
      continue;
    }
    const auto [first, last] = std::minmax_element(w.begin(), w.end());
    std::printf("%-10s zones and strip drawn %.1f ms after the first frame (%.0f to %.0f); goal at most 100\n",
                measured[i].name, median(w), *first, *last);
  }
  std::printf("load average %.1f before, %.1f after\n", load_before, load_after);
  const Sample& bare = results[kBare];
  const Sample& copy = results[kCopy];
  for (int i : {kSoftware, kGpu}) {
    const Sample& ours = results[i];
    const char* name = measured[i].name;
    std::printf("%-10s against the floor: first paint %.2f, PSS %.2f, CPU %.2f\n", name,
                ours.paint_ms / bare.paint_ms, ours.pss_mib / bare.pss_mib, ours.cpu_ms / bare.cpu_ms);
    const double paint_ratio = ours.paint_ms / copy.paint_ms;
    const double pss_ratio = ours.pss_mib / copy.pss_mib;
    std::printf("%-10s against the static copy: first paint %.2f (goal at most 1.10), PSS %.2f (goal at most 1.20), "
                "CPU %.2f: %s\n",
                name, paint_ratio, pss_ratio, ours.cpu_ms / copy.cpu_ms,
                paint_ratio <= 1.1 && pss_ratio <= 1.2 ? "met" : "missed");
  }
  return 0;
}
