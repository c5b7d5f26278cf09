// Start-up benchmark: time from main() to the first paint of the first window, and the memory
// (PSS) of the program with all its processes once it has settled, for our program (painting in
// software and with the GPU) and for two bare GTK + WebKitGTK programs: the floor on empty pages,
// and the static copy of the main panel (its DOM and style sheet, no script) in the first window.
// Prints all of them, and the ratios.
//
//   startup_bench [--runs N] [--settle-ms MS] HARBIX BARE COPY_HTML COPY_BASE_URI
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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
  std::string zones;  // the static copy: its zone list's rectangle in the window, "x y w h"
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

struct Started {
  pid_t pid = -1;
  FILE* err = nullptr;  // the program's standard error
};

Started start(const Launch& launch, const fs::path& home) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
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
  return {child, fdopen(pipefd[0], "r")};
}

void stop(const Started& s) {
  kill(-s.pid, SIGTERM);
  waitpid(s.pid, nullptr, 0);
}

std::optional<Sample> run_once(const Launch& launch, const fs::path& home, int settle_ms) {
  const Started started = start(launch, home);
  const pid_t child = started.pid;
  FILE* err = started.err;
  if (!err) return std::nullopt;
  static const std::regex paint(R"(first paint(?: of main)?: ([0-9.]+) ms)");
  static const std::regex whole(R"(main whole: ([0-9.]+) ms)");
  static const std::regex zones(R"(zones at ([0-9]+ [0-9]+ [0-9]+ [0-9]+))");
  std::optional<Sample> sample;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, err)) {
    std::cmatch m;
    if (std::regex_search(buffer, m, paint)) {
      sample = Sample{};
      sample->paint_ms = std::stod(m[1].str());
      if (std::cmatch z; std::regex_search(buffer, z, zones)) sample->zones = z[1].str();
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
    stop(started);
    drain.join();
  } else {
    stop(started);
  }
  fclose(err);
  return sample;
}

// The dark patch at start: the screen over the main window's zone list, grabbed as fast as the X
// server answers from the launch on. The first frame is the first grab that differs from the
// screen before the window came; the last grab, `watch_ms` after it, is the settled look. A
// frame is dark where a cell of the zone list (kCell px square) reads less than kDarkShare of its
// settled grey: rows drawn over the frame before them read about 0.65 of the settled rows here,
// while the empty card under rows still to come reads above 0.9 of them.
// A cell must also read darker than kCardShare of the bare card: where a row's icon or text is
// still to come the empty card is no patch.
constexpr int kCell = 16;
constexpr double kDarkShare = 0.8;
constexpr double kCardShare = 0.9;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Frame {
  double at = 0;                   // ms after the first frame
  std::vector<std::uint8_t> grey;  // the mean of the three channels, by pixel
};

std::vector<std::uint8_t> grab(Display* display, const Rect& r) {
  std::vector<std::uint8_t> grey;
  XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y,
                            static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes,
                            ZPixmap);
  if (!image) return grey;
  grey.resize(static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned sum = ((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff);
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(r.w) +
           static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(sum / 3);
    }
  }
  XDestroyImage(image);
  return grey;
}

std::vector<double> cell_means(const std::vector<std::uint8_t>& grey, const Rect& r) {
  const int cols = (r.w + kCell - 1) / kCell;
  const int rows = (r.h + kCell - 1) / kCell;
  std::vector<double> sum(static_cast<std::size_t>(cols * rows)), count(sum.size());
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const auto c = static_cast<std::size_t>((y / kCell) * cols + x / kCell);
      sum[c] += grey[static_cast<std::size_t>(y * r.w + x)];
      count[c] += 1;
    }
  }
  for (std::size_t c = 0; c < sum.size(); ++c) sum[c] /= count[c];
  return sum;
}

// `card`: the settled grey of the bare card, the median cell (most of the zone list is empty).
bool is_dark(const std::vector<double>& frame, const std::vector<double>& settled, double card) {
  for (std::size_t c = 0; c < frame.size(); ++c) {
    if (settled[c] >= 16 && frame[c] < kDarkShare * settled[c] && frame[c] < kCardShare * card)
      return true;
  }
  return false;
}

void write_pgm(const fs::path& file, const Frame& f, const Rect& r) {
  std::ofstream out(file, std::ios::binary);
  out << "P5\n" << r.w << " " << r.h << "\n255\n";
  out.write(reinterpret_cast<const char*>(f.grey.data()),
            static_cast<std::streamsize>(f.grey.size()));
}

struct DarkRun {
  double longest_ms = 0;  // the longest run of dark frames, from its first to the next light frame
  int frames = 0;         // distinct frames seen
};

std::optional<DarkRun> watch_zones(const Launch& launch, const fs::path& home, Display* display,
                                   const Rect& zones, int watch_ms, const fs::path& dump) {
  // The screen before the launch, once the window of the run before is gone from it: the same
  // in three grabs 100 ms apart.
  std::vector<std::uint8_t> before = grab(display, zones);
  for (int same = 0, i = 0; same < 2 && i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::uint8_t> now = grab(display, zones);
    same = now == before ? same + 1 : 0;
    before = std::move(now);
  }
  const auto launched = std::chrono::steady_clock::now();
  const auto since = [launched] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launched)
        .count();
  };
  const Started started = start(launch, home);
  if (!started.err) return std::nullopt;
  std::thread drain([err = started.err] {
    char b[4096];
    while (fgets(b, sizeof b, err)) {
    }
  });
  std::vector<Frame> frames;
  double first = -1;
  while (since() < 30000) {
    std::vector<std::uint8_t> grey = grab(display, zones);
    const double at = since();
    if (first < 0) {
      if (grey == before) continue;
      first = at;
    }
    if (frames.empty() || grey != frames.back().grey)
      frames.push_back({at - first, std::move(grey)});
    if (at - first >= watch_ms) break;
  }
  stop(started);
  drain.join();
  fclose(started.err);
  if (first < 0) return std::nullopt;
  const std::vector<double> settled = cell_means(frames.back().grey, zones);
  std::vector<double> sorted = settled;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const double card = sorted[sorted.size() / 2];
  DarkRun run;
  run.frames = static_cast<int>(frames.size());
  double dark_since = -1;
  for (const auto& f : frames) {
    const bool dark = is_dark(cell_means(f.grey, zones), settled, card);
    if (dark && dark_since < 0) dark_since = f.at;
    if (!dark && dark_since >= 0) {
      run.longest_ms = std::max(run.longest_ms, f.at - dark_since);
      dark_since = -1;
    }
    if (!dump.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "%06.1f%s.pgm", f.at, dark ? "-dark" : "");
      write_pgm(dump / name, f, zones);
    }
  }
  if (dark_since >= 0) run.longest_ms = std::max(run.longest_ms, frames.back().at - dark_since);
  return run;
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
  std::vector<double> paints, cpu, pss, wholes, dark;
  std::map<std::string, std::vector<double>> pss_by_process;
  std::string zones;
};

// The programs take turns run by run, so a load that comes or goes meets both alike.
// `config`: the program's settings file for every home, @HOME@ standing for the home.
bool measure(std::vector<Program>& programs, int runs, int settle_ms, const std::string& config) {
  for (auto& p : programs) {
    p.home = fs::temp_directory_path() /
             ("harbix-bench-" + std::to_string(getpid()) + "-" + p.name);
    fs::create_directories(p.home / "data" / "harbix");
    if (!config.empty()) {
      std::ofstream(p.home / "data" / "harbix" / "config.json")
          << std::regex_replace(config, std::regex("@HOME@"), p.home.string());
    }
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
      if (!s->zones.empty()) p.zones = s->zones;
      for (const auto& [name, mib] : s->pss_by_process) p.pss_by_process[name].push_back(mib);
    }
  }
  return ok;
}

// Both programs place their first window here (the main window's default position).
constexpr int kWindowX = 100, kWindowY = 100;

// The dark patch, in runs of their own (grabbing the screen as fast as it goes slows the X server
// and so the paint being timed): the programs that draw zones take turns again.
bool measure_dark(std::vector<Program*> programs, const Rect& zones, int runs, int watch_ms,
                  const fs::path& dump) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "cannot open the display\n";
    return false;
  }
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    for (auto* p : programs) {
      fs::path dir;
      if (!dump.empty() && i == runs - 1) {
        dir = dump / p->name;
        fs::create_directories(dir);
      }
      auto run = watch_zones(p->launch, p->home, display, zones, watch_ms, dir);
      if (!run) {
        std::cerr << p->name << ": no frame seen over the zones\n";
        ok = false;
        break;
      }
      p->dark.push_back(run->longest_ms);
    }
  }
  XCloseDisplay(display);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int settle_ms = 3000;
  int frame_runs = 3;
  int watch_ms = 1500;
  fs::path frames_dir;
  std::string against;
  std::string config;
  bool gpu = true;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (a == "--settle-ms" && i + 1 < argc) {
      settle_ms = std::atoi(argv[++i]);
    } else if (a == "--frame-runs" && i + 1 < argc) {
      frame_runs = std::atoi(argv[++i]);
    } else if (a == "--watch-ms" && i + 1 < argc) {
      watch_ms = std::atoi(argv[++i]);
    } else if (a == "--frames-dir" && i + 1 < argc) {
      frames_dir = argv[++i];
    } else if (a == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else if (a == "--home-config" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      config.assign(std::istreambuf_iterator<char>(in), {});
    } else if (a == "--no-gpu") {
      gpu = false;
    } else {
      programs.push_back(a);
    }
  }
  if (programs.size() != 4 || !std::getenv("DISPLAY")) {
    std::cerr
        << "usage: startup_bench [--runs N] [--settle-ms MS] [--frame-runs N] [--watch-ms MS]"
           " [--frames-dir DIR] [--against HARBIX2] [--no-gpu] [--home-config FILE] HARBIX BARE COPY_HTML COPY_BASE_URI (with DISPLAY set)\n";
    return 2;
  }
  std::vector<Program> measured;
  const auto add = [&measured](const char* name, Launch launch) {
    measured.push_back({name, std::move(launch), {}, {}, {}, {}, {}, {}, {}, {}});
    return static_cast<int>(measured.size()) - 1;
  };
  // Ours: the program painting in software, with the GPU, and another build to compare with.
  std::vector<int> ours{add("harbix", {{programs[0]}, {{"HARBIX_GPU", "off"}}})};
  if (gpu) ours.push_back(add("harbix-gpu", {{programs[0]}, {{"HARBIX_GPU", "on"}}}));
  if (!against.empty()) ours.push_back(add("against", {{against}, {{"HARBIX_GPU", "off"}}}));
  const int kBare = add("bare", {{programs[1]}, {}});
  const int kCopy = add("copy", {{programs[1], programs[2], programs[3]}, {}});
  const double load_before = load_average();
  bool ok = measure(measured, runs, settle_ms, config);
  Rect zones;
  if (ok &&
      std::sscanf(measured[kCopy].zones.c_str(), "%d %d %d %d", &zones.x, &zones.y, &zones.w,
                  &zones.h) == 4 &&
      zones.w > 0 && zones.h > 0) {
    zones.x += kWindowX;
    zones.y += kWindowY;
    if (frame_runs > 0) {
      std::vector<Program*> watched;
      for (int i : ours) watched.push_back(&measured[static_cast<std::size_t>(i)]);
      watched.push_back(&measured[static_cast<std::size_t>(kCopy)]);
      ok = measure_dark(watched, zones, frame_runs, watch_ms, frames_dir);
    }
  } else if (ok) {
    std::cerr << "the static copy reported no zone list\n";
    ok = false;
  }
  for (auto& p : measured) fs::remove_all(p.home);
  if (!ok) return 1;
  const double load_after = load_average();
  std::vector<Sample> results(measured.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    results[i] = {median(measured[i].paints), -1, median(measured[i].cpu),
                  median(measured[i].pss),    {}, {}};
    const auto& paints = measured[i].paints;
    const auto [fastest, slowest] = std::minmax_element(paints.begin(), paints.end());
    std::printf(
        "%-10s first paint %7.1f ms (%.0f to %.0f)   CPU %7.1f ms   PSS %7.1f MiB   (median of %d runs)\n",
        measured[i].name, results[i].paint_ms, *fastest, *slowest, results[i].cpu_ms,
        results[i].pss_mib, runs);
  }
  for (const auto& p : measured) {
    std::printf("%-10s PSS by process:", p.name);
    for (const auto& [name, mibs] : p.pss_by_process)
      std::printf("  %s %.1f", name.c_str(), median(mibs));
    std::printf(" MiB\n");
  }
  for (int i : ours) {
    const auto& w = measured[i].wholes;
    if (w.empty()) {
      std::printf("%-10s zones and strip drawn: not reported\n", measured[i].name);
      continue;
    }
    const auto [first, last] = std::minmax_element(w.begin(), w.end());
    std::printf(
        "%-10s zones and strip drawn %.1f ms after the first frame (%.0f to %.0f); goal at most 100\n",
        measured[i].name, median(w), *first, *last);
  }
  std::vector<int> watched = ours;
  watched.push_back(kCopy);
  for (int i : watched) {
    const auto& d = measured[i].dark;
    if (d.empty()) continue;
    const auto [least, most] = std::minmax_element(d.begin(), d.end());
    std::printf(
        "%-10s longest dark patch over the zones %.1f ms (%.0f to %.0f, %zu runs, %d ms from the first "
        "frame, the zone list at %d,%d %dx%d); goal at most 50\n",
        measured[i].name, median(d), *least, *most, d.size(), watch_ms, zones.x, zones.y, zones.w,
        zones.h);
  }
  std::printf("load average %.1f before, %.1f after\n", load_before, load_after);
  const Sample& bare = results[kBare];
  const Sample& copy = results[kCopy];
  for (int i : ours) {
    const Sample& mine = results[i];
    const char* name = measured[i].name;
    std::printf("%-10s against the floor: first paint %.2f, PSS %.2f, CPU %.2f\n", name,
                mine.paint_ms / bare.paint_ms, mine.pss_mib / bare.pss_mib,
                mine.cpu_ms / bare.cpu_ms);
    const double paint_ratio = mine.paint_ms / copy.paint_ms;
    const double pss_ratio = mine.pss_mib / copy.pss_mib;
    std::printf(
        "%-10s against the static copy: first paint %.2f (goal at most 1.10), PSS %.2f (goal at most 1.20), "
        "CPU %.2f: %s\n",
        name, paint_ratio, pss_ratio, mine.cpu_ms / copy.cpu_ms,
        paint_ratio <= 1.1 && pss_ratio <= 1.2 ? "met" : "missed");
  }
  return 0;
}
