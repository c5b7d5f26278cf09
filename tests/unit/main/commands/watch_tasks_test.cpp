/*
 * Tests the watch task commands through the Harness, against real folders under its home
 * directory. It covers upserting, toggling and removing tasks, and which watchers each leaves
 * running. The fixture creates two folders that can be watched and names a target. Tests compare
 * the saved tasks, with their enabled flags, against the watcher's running tasks. Further tests
 * cover start failures for missing watch paths or paths holding a NUL, failed saves that keep the
 * change but start or stop nothing, and a poisoned lock under which upsert and remove still stop
 * watchers while toggle does not.
 */
#include <gtest/gtest.h>

#include "harness.h"

namespace harbix::main::testing {
namespace {

config::WatchTask task(std::string id, const fs::path& watch, const fs::path& target,
                       bool enabled = true) {
  return config::WatchTask{std::move(id), watch.string(), target.string(),
                           enabled,       false,          config::ClassifyStrategy::flat};
}

std::string upsert_arg(const config::WatchTask& t) {
  return R"({"task":)" + json::write_compact(config::to_json(t)) + "}";
}
std::string toggle_arg(std::string_view id, bool enabled) {
  return R"({"taskId":)" + json_string(id) + R"(,"enabled":)" + (enabled ? "true" : "false") + "}";
}
std::string id_arg(std::string_view id) { return R"({"taskId":)" + json_string(id) + "}"; }

// Turns each task into its id plus "+" or "-" for enabled, so order and flags compare as one
// vector.
std::vector<std::string> ids(const std::vector<config::WatchTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.id + (t.enabled ? "+" : "-"));
  return out;
}

class WatchTaskCommands : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so h.home() is available and the paths are
  // already set.
  WatchTaskCommands() {
    fs::create_directories(watched);
    fs::create_directories(other);
  }
  Harness h;
  fs::path watched = h.home() / "in";
  fs::path other = h.home() / "in2";
  fs::path target = h.home() / "out";
};

TEST_F(WatchTaskCommands, UpsertReplacesByIdAtTheEndAndFollowsTheEnabledFlag) {
  EXPECT_EQ(h.invoke("get_watch_tasks"), ok("[]"));
  for (const char* id : {"a", "b", "c"})
    ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task(id, watched, target, false))),
              ok("null"));
  // Upserting b removes the old b and appends the new one at the end. Only this one is enabled, so
  // it alone is running.
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("b", other, target))), ok("null"));
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"a-", "c-", "b+"}));
  EXPECT_EQ(h.watcher().running_tasks(), (std::vector{task("b", other, target)}));
  EXPECT_EQ(h.invoke("get_watch_tasks"),
            ok(json::write_compact(config::to_json(h.config().watch_tasks))));

  // Sent disabled: the running watcher stops, the task is stored disabled.
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("b", other, target, false))), ok("null"));
  EXPECT_TRUE(h.watcher().running_tasks().empty());
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"a-", "c-", "b-"}));
}

TEST_F(WatchTaskCommands, AStartedWatcherFilesIntoTheTargetAndTellsEveryWindow) {
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("a", watched, target))), ok("null"));
  // A file dropped into the watched folder is expected to be moved to the target. run_until waits
  // up to 30s for the file-classified event.
  std::ofstream(watched / "report.pdf") << "pdf";
  EXPECT_TRUE(h.app().run_until(
      [&] {
        for (const auto& e : h.app().events())
          if (e.name == "file-classified") return true;
        return false;
      },
      30s));
  EXPECT_TRUE(fs::exists(target / "report.pdf"));
}

// Cut at its NUL, the watch path would name another folder: none is watched.
TEST_F(WatchTaskCommands, AWatchPathHoldingNulAnswersTheStartText) {
  const std::string nul = watched.string() + std::string(1, '\0') + "/../in2";
  auto t = task("n", watched, target);
  t.watch_path = nul;
  // The error text carries the whole path, including the NUL and what follows it.
  EXPECT_EQ(h.invoke("upsert_watch_task", upsert_arg(t)), err("监听目录不存在: " + nul));
  EXPECT_TRUE(h.watcher().running_tasks().empty());
}

TEST_F(WatchTaskCommands, AMissingFolderIsStoredEnabledAndAnswersTheStartText) {
  const auto missing = h.home() / "nowhere";
  EXPECT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("m", missing, target))),
            err("监听目录不存在: " + missing.string()));
  // The task is stored enabled even though its watcher could not start.
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"m+"}));
  EXPECT_TRUE(h.watcher().running_tasks().empty());

  // Toggling it on again fails the same way; the flag stays stored.
  EXPECT_EQ(h.invoke("toggle_watch_task", toggle_arg("m", true)),
            err("监听目录不存在: " + missing.string()));
}

TEST_F(WatchTaskCommands, ToggleChangesTheFirstTaskOfTheIdAndStartsOrStopsItsWatcher) {
  // An unknown id answers an error and writes nothing.
  EXPECT_EQ(h.invoke("toggle_watch_task", toggle_arg("a", true)), err("任务不存在"));
  EXPECT_FALSE(h.config_written());

  h.edit_config([&](config::AppConfig& c) {
    // Two tasks share the id "a". Only the first is toggled and started.
    c.watch_tasks = {task("a", watched, target, false), task("a", other, target, false)};
  });
  ASSERT_EQ(h.invoke("toggle_watch_task", toggle_arg("a", true)), ok("null"));
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"a+", "a-"}));
  EXPECT_EQ(h.watcher().running_tasks(), (std::vector{task("a", watched, target)}));

  // Already running: started again from the stored record.
  h.edit_config([&](config::AppConfig& c) { c.watch_tasks[0].keep_original = true; });
  // Toggling on a task that is already running restarts it from the stored record, so the edited
  // keep_original is picked up.
  ASSERT_EQ(h.invoke("toggle_watch_task", toggle_arg("a", true)), ok("null"));
  auto running = h.watcher().running_tasks();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_TRUE(running[0].keep_original);

  ASSERT_EQ(h.invoke("toggle_watch_task", toggle_arg("a", false)), ok("null"));
  EXPECT_TRUE(h.watcher().running_tasks().empty());
  // Toggling off clears only the first "a"; the second was already disabled.
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"a-", "a-"}));
}

TEST_F(WatchTaskCommands, RemoveStopsAndRemovesEveryTaskOfTheIdAndAlwaysSaves) {
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("a", watched, target))), ok("null"));
  h.edit_config([&](config::AppConfig& c) {
    c.watch_tasks.push_back(task("b", other, target, false));
    c.watch_tasks.push_back(task("a", other, target, false));
  });
  // Every task with the id "a" is stopped and removed, leaving only b.
  ASSERT_EQ(h.invoke("remove_watch_task", id_arg("a")), ok("null"));
  EXPECT_TRUE(h.watcher().running_tasks().empty());
  EXPECT_EQ(ids(h.saved_config().watch_tasks), (std::vector<std::string>{"b-"}));

  // The file is removed first, to show that removing an unknown id still writes config.json.
  fs::remove(h.data_dir_path() / "config.json");
  EXPECT_EQ(h.invoke("remove_watch_task", id_arg("unknown")), ok("null"));
  EXPECT_TRUE(h.config_written());
}

TEST_F(WatchTaskCommands, AFailedSaveKeepsTheChangeAndStartsOrStopsNothing) {
  h.edit_config([&](config::AppConfig& c) { c.watch_tasks = {task("t", watched, target, false)}; });
  h.break_saves();
  // Captures the save error text that each command below should answer.
  const auto save_text = h.settings().save(h.config());
  ASSERT_FALSE(save_text.ok());

  EXPECT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("u", watched, target))),
            err(save_text.error()));
  EXPECT_EQ(h.invoke("toggle_watch_task", toggle_arg("t", true)), err(save_text.error()));
  EXPECT_TRUE(h.watcher().running_tasks().empty());
  // Both changes are kept in memory: t is enabled and u is appended enabled, yet no watcher was
  // started.
  EXPECT_EQ(ids(h.config().watch_tasks), (std::vector<std::string>{"t+", "u+"}));
  EXPECT_EQ(h.invoke("remove_watch_task", id_arg("u")), err(save_text.error()));
  // The removal is also kept in memory despite the failed save.
  EXPECT_EQ(ids(h.config().watch_tasks), (std::vector<std::string>{"t+"}));
}

TEST_F(WatchTaskCommands, AnUnusableLockStillStopsForUpsertAndRemoveButNotForToggle) {
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("a", watched, target))), ok("null"));
  ASSERT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("b", other, target))), ok("null"));
  h.poison_lock();

  // toggle fails before stopping anything, so both watchers keep running.
  EXPECT_EQ(h.invoke("toggle_watch_task", toggle_arg("a", false)), err("锁获取失败"));
  EXPECT_EQ(h.watcher().running_tasks().size(), 2u);
  // upsert stops a's watcher before it fails on the lock, so only b remains.
  EXPECT_EQ(h.invoke("upsert_watch_task", upsert_arg(task("a", watched, target))),
            err("锁获取失败"));
  EXPECT_EQ(h.watcher().running_tasks(), (std::vector{task("b", other, target)}));
  EXPECT_EQ(h.invoke("remove_watch_task", id_arg("b")), err("锁获取失败"));
  // remove likewise stops b before failing on the lock.
  EXPECT_TRUE(h.watcher().running_tasks().empty());
  EXPECT_EQ(h.invoke("get_watch_tasks"), err("锁获取失败"));
}

}  // namespace
}  // namespace harbix::main::testing
