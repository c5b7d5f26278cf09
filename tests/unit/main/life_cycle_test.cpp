// The life cycle on the headless backend: the stop order of a quit and of a restart, seen from
// the seams as each step runs (filings, network jobs, watchers, the instance, the windows), the
// refusals of a restart that cannot start, and the backstop of a stop that overruns.
#include "main/life_cycle.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "harness.h"
#include "main/shell.h"

namespace harbix::main::testing {
namespace {

// What the seams saw, in order: each entry names the step and what was done before it.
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
  Harness h;
  Seen seen;
  std::string executable = "/bin/true";
  std::function<void(int)> force_exit;
  std::chrono::milliseconds limit{900};

  Rig() { (void)h.app().window("main")->show(); }

  // The state of the earlier steps, as a seam sees it (the windows only from the main thread).
  std::string state() {
    if (std::this_thread::get_id() != h.app().main_thread().owner()) return "off the main thread";
    const bool main_visible = h.app().window("main")->state().visible;
    return std::string(h.archive().cancelled() ? "cancelled" : "filing") +
           (h.network().start([](const net::AbortSignal&) {}) ? " network" : " no-network") +
           (h.watcher().running_tasks().empty() ? " no-watchers" : " watchers") +
           (main_visible ? " shown" : " hidden");
  }
  std::unique_ptr<LifeCycle> make() {
    return std::make_unique<LifeCycle>(LifeCycleParts{
        .app = h.app(),
        .archive = &h.archive(),
        .network = &h.network(),
        .watchers = &h.watcher(),
        .stop_answering = [this] { seen.add("stop answering: " + state()); },
        .give_up_folder = [this] { seen.add("give up"); },
        .executable = executable,
        .start_program =
            [this](const std::string& path) {
              seen.add("start " + path + ": " + state());
              return Status();
            },
        .force_exit = force_exit,
        .limit = limit,
    });
  }
  void start_watch_task() {
    fs::create_directories(h.home() / "watched");
    fs::create_directories(h.home() / "target");
    ASSERT_TRUE(h.watcher()
                    .start_task(config::WatchTask{"w1", (h.home() / "watched").string(),
                                                  (h.home() / "target").string(), true, false,
                                                  config::ClassifyStrategy::flat},
                                h.app())
                    .ok());
  }
};

TEST(LifeCycle, QuitStopsEachPartInOrderThenEndsTheLoop) {
  Rig r;
  r.start_watch_task();
  // A network job that runs until it is aborted, and a drop waiting for a file that never comes.
  std::promise<void> aborted;
  ASSERT_TRUE(r.h.network().start([&](const net::AbortSignal& s) {
    while (s.wait_for(std::chrono::seconds(60))) {
    }
    aborted.set_value();
  }));
  auto drop = r.h.start("move_files",
                        json::parse_arguments(
                            R"({"files":[")" + (r.h.home() / "gone.txt").string() +
                            R"("],"target":")" + (r.h.home() / "target").string() + R"("})")
                            .value());
  auto life = r.make();

  // From another thread; nothing stops before the main thread runs the stop.
  std::thread([&] { life->quit(0); }).join();
  EXPECT_TRUE(life->ending());
  EXPECT_FALSE(r.h.app().exit_code());
  EXPECT_FALSE(r.h.archive().cancelled());

  ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
  EXPECT_EQ(r.h.app().exit_code(), 0);
  EXPECT_EQ(r.seen.all(),
            std::vector<std::string>{"stop answering: cancelled no-network no-watchers shown"});
  for (const char* label : {"main", "settings", "theme"})
    EXPECT_FALSE(r.h.app().window(label)->state().visible) << label;
  EXPECT_EQ(aborted.get_future().wait_for(0s), std::future_status::ready);
  // The drop's wait ended with the quit, not after its 2 s.
  const Answer answer = r.h.wait(drop);
  EXPECT_NE(answer.text.find("程序正在退出，未归档"), std::string::npos) << answer;
}

TEST(LifeCycle, RestartGivesTheFolderUpThenStartsTheRecordedPath) {
  Rig r;
  r.start_watch_task();
  auto life = r.make();
  ASSERT_TRUE(life->restart().ok());
  ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
  EXPECT_EQ(r.h.app().exit_code(), 0);
  EXPECT_EQ(r.seen.all(), (std::vector<std::string>{
                              "stop answering: cancelled no-network no-watchers shown",
                              "give up",
                              "start /bin/true: cancelled no-network no-watchers hidden",
                          }));
}

TEST(LifeCycle, OnlyTheFirstEndCounts) {
  Rig r;
  auto life = r.make();
  life->quit(3);
  life->quit(0);
  EXPECT_TRUE(life->restart().ok());
  ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
  r.h.app().run_pending();
  EXPECT_EQ(r.h.app().exit_code(), 3);
  EXPECT_EQ(r.seen.all(),
            std::vector<std::string>{"stop answering: cancelled no-network no-watchers shown"});
}

TEST(LifeCycle, RestartThatCannotStartStopsNothing) {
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
    auto life = r.make();
    const Status s = life->restart();
    ASSERT_FALSE(s.ok()) << c.executable;
    EXPECT_TRUE(s.error().starts_with(c.error_start)) << s.error();
    r.h.app().run_pending();
    EXPECT_FALSE(life->ending());
    EXPECT_FALSE(r.h.app().exit_code());
    EXPECT_FALSE(r.h.archive().cancelled());
    EXPECT_TRUE(r.seen.all().empty());
    life->quit(0);  // a quit still works afterwards
    ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
  }
}

// A main thread that never comes round to the stop (stuck, or joining a filing that does not
// end): the backstop ends the process with the code, and a restart's successor is started all
// the same, once.
TEST(LifeCycle, BackstopEndsAStopThatOverruns) {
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
    auto life = r.make();
    if (restart) {
      ASSERT_TRUE(life->restart().ok());
    } else {
      life->quit(4);
    }
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return forced.has_value(); }));
    }
    EXPECT_EQ(forced, restart ? 0 : 4);
    const std::vector<std::string> backstop =
        restart ? std::vector<std::string>{"give up", "start /bin/true: off the main thread"}
                : std::vector<std::string>{};
    EXPECT_EQ(r.seen.all(), backstop);
    // The late stop itself does not start a second successor.
    ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
    EXPECT_EQ(r.seen.all().size(), restart ? 3u : 1u);
  }
}

// Both menus' quit items end the program through the life cycle.
TEST(LifeCycle, QuitItemsOfBothMenusGoThroughIt) {
  for (const char* item : {"quit", "menu_quit"}) {
    Rig r;
    platform::HeadlessShell shell;
    auto life = r.make();
    ShellServices services{.state = r.h.state(),
                           .watcher = r.h.watcher(),
                           .app = r.h.app(),
                           .shell = shell,
                           .autostart = r.h.autostart(),
                           .main_min_size = {260, 400},
                           .main_max_size = {560, 900},
                           .fetch_help_contacts = {},
                           .send_usage_report = {},
                           .quit = [&](int code) { life->quit(code); }};
    ASSERT_TRUE(setup_app(services).ok());
    ASSERT_TRUE(std::string(item) == "quit" ? shell.click_tray_item(item)
                                            : shell.click_app_item(item));
    ASSERT_TRUE(r.h.app().run_until([&] { return r.h.app().exit_code().has_value(); }, 30s));
    EXPECT_EQ(r.h.app().exit_code(), 0) << item;
    EXPECT_TRUE(r.h.archive().cancelled()) << item;
  }
}

}  // namespace
}  // namespace harbix::main::testing
