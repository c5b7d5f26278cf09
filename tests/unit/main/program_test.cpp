// The program's one start order and its one stop order on the headless backend, seen from the
// seams as each step runs (the commands, the windows, the shell, later starts; then filings,
// later starts, watchers, windows, commands, network jobs and tasks in reverse), the quit and
// restart paths that lead to the stop, the refusals of a restart that cannot start, and the
// backstop of a stop that overruns.
#include "main/program.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "harness.h"
#include "main/shell.h"

namespace harbix::main::testing {
namespace {

// What the seams saw, in order: each entry names the step and the state of the others.
struct Seen {
  std::mutex m;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(m);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(m);
    return steps;
  }
};

struct Rig {
  Seen seen;
  std::string executable = "/bin/true";
  std::function<void(int)> force_exit;
  std::chrono::milliseconds limit{900};
  bool with_shell = false;
  platform::HeadlessShell* shell = nullptr;
  std::function<void()> on_show;
  std::shared_ptr<platform::HeadlessWindow> main_window;  // once started
  // Made last: the seams below refer to the members above.
  std::unique_ptr<Harness> made;

  Harness& h() { return *made; }

  void make() {
    made = std::make_unique<Harness>([this](ProgramSeams& s) {
      if (with_shell) {
        auto owned = std::make_unique<platform::HeadlessShell>();
        shell = owned.get();
        s.shell = std::move(owned);
      }
      s.later_starts = LaterStarts{
          .listen =
              [this](std::function<void()> show) {
                seen.add("listen: " + start_state());
                on_show = std::move(show);
              },
          .stop_answering = [this] { seen.add("stop answering: " + state()); },
          .give_up_folder = [this] { seen.add("give up"); },
      };
      s.executable = executable;
      s.start_program = [this](const std::string& path) {
        seen.add("start " + path + ": " + state());
        return Status();
      };
      s.force_exit = force_exit;
      s.stop_limit = limit;
    });
  }
  void start() {
    if (!made) make();
    ASSERT_TRUE(h().program().start().ok());
    main_window = h().app().window("main");
    (void)main_window->show();
  }

  // What the start has made so far.
  std::string start_state() {
    std::string s;
    for (const auto& b : shell ? shell->builds() : std::vector<std::string>{}) s += b + " ";
    s += h().watcher().running_tasks().empty() ? "no-watchers" : "watchers";
    s += " windows:" + std::to_string(h().app().window_labels().size());
    platform::CommandRequest probe;
    probe.command = "get_zones";
    probe.body = json::Value::object();
    probe.respond = [](bool, std::string) {};
    s += h().app().invoke(std::move(probe)) ? " commands" : " no-commands";
    return s;
  }
  // The state of the parts the stop ends, as a seam sees it. The backstop's thread sees only
  // that it is not the main thread.
  std::string state() {
    if (std::this_thread::get_id() != h().app().main_thread().owner() && !on_network_thread)
      return "off the main thread";
    const bool main_visible = main_window->state().visible;
    return std::string(h().archive().cancelled() ? "cancelled" : "filing") +
           (h().network().start([](const net::AbortSignal&) {}) ? " network" : " no-network") +
           (h().watcher().running_tasks().empty() ? " no-watchers" : " watchers") +
           (main_visible ? " shown" : " hidden") +
           (h().dispatcher().closed() ? " refused" : " commands");
  }
  void start_watch_task() {
    fs::create_directories(h().home() / "watched");
    fs::create_directories(h().home() / "target");
    ASSERT_TRUE(h().watcher()
                    .start_task(config::WatchTask{"w1", (h().home() / "watched").string(),
                                                  (h().home() / "target").string(), true, false,
                                                  config::ClassifyStrategy::flat},
                                h().app())
                    .ok());
  }
  bool ended() {
    return h().app().run_until([&] { return h().app().exit_code().has_value(); }, 30s);
  }

  static thread_local bool on_network_thread;
};
thread_local bool Rig::on_network_thread = false;

TEST(Program, StartMakesCommandsWindowsShellThenAnswersLaterStarts) {
  Rig r;
  r.with_shell = true;
  r.make();
  // Settings of an earlier run: a stored size and an enabled watch task, not running yet.
  fs::create_directories(r.h().home() / "watched");
  ASSERT_TRUE(r.h().invoke("save_main_window_size", R"({"width":300,"height":500})").ok);
  const std::string task = R"({"task":{"id":"w1","watch_path":)" +
                           json_string((r.h().home() / "watched").string()) + R"(,"target_root":)" +
                           json_string((r.h().home() / "t").string()) + R"(,"enabled":true}})";
  ASSERT_TRUE(r.h().invoke("upsert_watch_task", task).ok);
  r.h().watcher().stop_task("w1");
  ASSERT_TRUE(r.h().app().window_labels().empty());

  r.start();
  // Later starts are answered last, once all else is there.
  EXPECT_EQ(r.seen.all(),
            std::vector<std::string>{"listen: tray app_menu watchers windows:3 commands"});
  EXPECT_EQ(r.h().app().window_labels(), (std::vector<std::string>{"main", "settings", "theme"}));
  EXPECT_EQ(r.h().app().window("main")->state().width, 300);
  EXPECT_EQ(r.h().app().window("main")->state().height, 500);
  EXPECT_EQ(r.h().autostart().calls(), 1u);

  // A later start brings the hidden panel forward.
  (void)r.h().app().window("main")->hide();
  ASSERT_TRUE(r.on_show);
  r.on_show();
  EXPECT_TRUE(r.h().app().window("main")->state().visible);
  EXPECT_TRUE(r.h().app().window("main")->state().focused);
}

TEST(Program, QuitStopsEachPartInReverseOrderThenEndsTheLoop) {
  Rig r;
  r.start();
  r.start_watch_task();
  // A network job that runs until it is aborted, a drop waiting for a file that never comes, and
  // a task waiting on its timer.
  std::promise<void> aborted;
  ASSERT_TRUE(r.h().network().start([&](const net::AbortSignal& s) {
    while (s.wait_for(std::chrono::seconds(60))) {
    }
    Rig::on_network_thread = true;
    r.seen.add("network aborted: " + r.state());
    aborted.set_value();
  }));
  auto drop = r.h().start("move_files",
                          json::parse_arguments(
                              R"({"files":[")" + (r.h().home() / "gone.txt").string() +
                              R"("],"target":")" + (r.h().home() / "target").string() + R"("})")
                              .value());
  std::atomic<bool> delayed_ran{false};
  r.h().tasks().spawn_after(1h, [&] { delayed_ran = true; });

  // From another thread; nothing stops before the main thread runs the stop.
  std::thread([&] { r.h().program().quit(0); }).join();
  EXPECT_TRUE(r.h().program().ending());
  EXPECT_FALSE(r.h().app().exit_code());
  EXPECT_FALSE(r.h().archive().cancelled());

  ASSERT_TRUE(r.ended());
  EXPECT_EQ(r.h().app().exit_code(), 0);
  EXPECT_EQ(r.seen.all(), (std::vector<std::string>{
                              "listen: no-watchers windows:3 commands",
                              "stop answering: cancelled network watchers shown commands",
                              "network aborted: cancelled no-network no-watchers hidden refused",
                          }));
  for (const char* label : {"main", "settings", "theme"})
    EXPECT_FALSE(r.h().app().window(label)->state().visible) << label;
  EXPECT_EQ(aborted.get_future().wait_for(0s), std::future_status::ready);
  // The drop's wait ended with the quit, not after its 2 s.
  const Answer answer = r.h().wait(drop);
  EXPECT_NE(answer.text.find("程序正在退出，未归档"), std::string::npos) << answer;
  EXPECT_TRUE(r.h().tasks().wait_idle(0s));
  EXPECT_FALSE(delayed_ran.load());
  // Whatever comes later runs nothing.
  EXPECT_EQ(r.h().invoke("get_zones"), err("the program is ending"));
  EXPECT_FALSE(r.h().network().start([](const net::AbortSignal&) {}));
}

TEST(Program, RestartGivesTheFolderUpThenStartsTheRecordedPath) {
  Rig r;
  r.start();
  r.start_watch_task();
  ASSERT_TRUE(r.h().program().restart().ok());
  ASSERT_TRUE(r.ended());
  EXPECT_EQ(r.h().app().exit_code(), 0);
  EXPECT_EQ(r.seen.all(), (std::vector<std::string>{
                              "listen: no-watchers windows:3 commands",
                              "stop answering: cancelled network watchers shown commands",
                              "give up",
                              "start /bin/true: cancelled no-network no-watchers hidden refused",
                          }));
}

TEST(Program, OnlyTheFirstEndCounts) {
  Rig r;
  r.start();
  r.h().program().quit(3);
  r.h().program().quit(0);
  EXPECT_TRUE(r.h().program().restart().ok());
  ASSERT_TRUE(r.ended());
  r.h().app().run_pending();
  EXPECT_EQ(r.h().app().exit_code(), 3);
  EXPECT_EQ(r.seen.all(), (std::vector<std::string>{
                              "listen: no-watchers windows:3 commands",
                              "stop answering: cancelled network no-watchers shown commands",
                          }));

  // The runner's and the tests' end: the stop at once; a quit after it stops nothing again.
  Rig direct;
  direct.start();
  direct.h().program().stop(5);
  EXPECT_EQ(direct.h().app().exit_code(), 5);
  direct.h().program().quit(6);
  direct.h().app().run_pending();
  EXPECT_EQ(direct.h().app().exit_code(), 5);
  EXPECT_EQ(direct.seen.all().size(), 2u);
}

TEST(Program, RestartThatCannotStartStopsNothing) {
  harbix::testing::TempDir tmp;
  const std::string plain = tmp / "not-executable";
  harbix::testing::write_file(plain, "#!/bin/sh\n");
  const struct {
    std::string executable;
    std::string error_start;
  } cases[] = {
      {"", "The program's own path is not known"},
      {plain, "The program cannot be started again: Permission denied"},
      {tmp / "gone", "The program cannot be started again: No such file or directory"},
  };
  for (const auto& c : cases) {
    Rig r;
    r.executable = c.executable;
    r.start();
    const Status s = r.h().program().restart();
    ASSERT_FALSE(s.ok()) << c.executable;
    EXPECT_TRUE(s.error().starts_with(c.error_start)) << s.error();
    r.h().app().run_pending();
    EXPECT_FALSE(r.h().program().ending());
    EXPECT_FALSE(r.h().app().exit_code());
    EXPECT_FALSE(r.h().archive().cancelled());
    EXPECT_EQ(r.seen.all(), std::vector<std::string>{"listen: no-watchers windows:3 commands"});
    r.h().program().quit(0);  // a quit still works afterwards
    ASSERT_TRUE(r.ended());
  }
}

// A main thread that never comes round to the stop (stuck, or joining a filing that does not
// end): the backstop ends the process with the code, and a restart's successor is started all
// the same, once.
TEST(Program, BackstopEndsAStopThatOverruns) {
  for (const bool restart : {false, true}) {
    Rig r;
    std::mutex m;
    std::condition_variable cv;
    std::optional<int> forced;
    r.limit = 50ms;
    r.force_exit = [&](int code) {
      std::lock_guard lock(m);
      forced = code;
      cv.notify_all();
    };
    r.start();
    if (restart) {
      ASSERT_TRUE(r.h().program().restart().ok());
    } else {
      r.h().program().quit(4);
    }
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return forced.has_value(); }));
    }
    EXPECT_EQ(forced, restart ? 0 : 4);
    std::vector<std::string> backstop{"listen: no-watchers windows:3 commands"};
    if (restart) {
      backstop.push_back("give up");
      backstop.push_back("start /bin/true: off the main thread");
    }
    EXPECT_EQ(r.seen.all(), backstop);
    // The late stop itself does not start a second successor.
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(r.seen.all().size(), restart ? 4u : 2u);
  }
}

// Both menus' quit items end the program through its stop.
TEST(Program, QuitItemsOfBothMenusGoThroughIt) {
  for (const char* item : {"quit", "menu_quit"}) {
    Rig r;
    r.with_shell = true;
    r.start();
    ASSERT_TRUE(std::string(item) == "quit" ? r.shell->click_tray_item(item)
                                            : r.shell->click_app_item(item));
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(r.h().app().exit_code(), 0) << item;
    EXPECT_TRUE(r.h().archive().cancelled()) << item;
  }
}

// Once the program is gone, the app it ran on holds nothing of it.
TEST(Program, LeavesNoHandlerBehindInTheApp) {
  harbix::testing::TempDir home;
  platform::HeadlessApp app;
  platform::HeadlessOpener opener;
  platform::HeadlessFolderDialog dialog(app, /*auto_cancel=*/true);
  platform::HeadlessAutostart autostart;
  const auto request = [] {
    platform::CommandRequest r;
    r.command = "get_zones";
    r.body = json::Value::object();
    r.respond = [](bool, std::string) {};
    return r;
  };
  {
    Program program(home.path() / "harbix", ProgramSeams{.app = app,
                                                         .opener = opener,
                                                         .folder_dialog = dialog,
                                                         .autostart = autostart,
                                                         .http = net::curl_http_client(),
                                                         .fs = real_fs(),
                                                         .clock = real_clock(),
                                                         .identity = crypto::system_identity(),
                                                         .windows = product::windows()});
    ASSERT_TRUE(program.start().ok());
    EXPECT_TRUE(app.invoke(request()));
  }
  EXPECT_FALSE(app.invoke(request()));
  EXPECT_EQ(app.exit_code(), 0);
}

}  // namespace
}  // namespace harbix::main::testing
