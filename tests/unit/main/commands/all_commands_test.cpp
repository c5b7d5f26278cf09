/*
 * Runs every command in the dispatcher's table once through the Harness, with a JSON body it
 * accepts. Each row expects either an exact Answer, or any handled answer whose text does not
 * contain "invalid args". The set of names invoked must equal the table, so each added command
 * needs a row here. Side effects on the fake autostart, opener and app events then show that the
 * bodies ran.
 */
#include <gtest/gtest.h>

#include <set>

#include "harness.h"

namespace harbix::main::testing {
namespace {

// One invocation: command name, JSON body and the expected answer.
struct Reach {
  std::string name;
  std::string body;
  std::optional<Answer> want;  // none: any answer of the body's own (not an argument error)
};

TEST(CommandTable, EveryCommandReachesItsBody) {
  Harness h;
  // The path goes through json_string so that it can be pasted into a body as a JSON string.
  const std::string target = json_string((h.home() / "t").string());
  const std::string settings =
      R"({"settings":{"notify_on_success":true,"auto_update":true,"auto_launch":false,)"
      R"("transparent_mode":false,"telemetry_enabled":true}})";
  const std::string theme =
      R"({"theme":{"id":"mine","name":"M","builtin":false,"accent":"a","glow":"g","tint":"t","text":"x"}})";
  // The fake dialog answers "/picked", which is the answer pick_folder_zh must return.
  h.dialog().script("/picked");
  // Rows run in order and share one Harness. upsert_watch_task adds "w" before remove_watch_task
  // removes it, and save_custom_theme adds "mine" before delete_custom_theme removes it and
  // returns the default theme. set_active_theme and toggle_watch_task name things that do not
  // exist, so their expected answers are errors.
  const std::vector<Reach> reaches = {
      {"get_settings", "{}", {}},
      {"save_settings", settings, ok("null")},
      {"get_zones", "{}",
       ok(json::write_compact(config::to_json(config::AppConfig::default_config().zones)))},
      {"save_zones", R"({"zones":[]})", ok("null")},
      {"list_themes", "{}", ok(json::write_compact(config::to_json(config::builtin_themes())))},
      {"get_active_theme", "{}", ok(json::write_compact(config::to_json(config::default_theme())))},
      {"set_active_theme", R"({"id":"nope"})", err("主题不存在: nope")},
      {"save_custom_theme", theme, {}},
      {"delete_custom_theme", R"({"id":"mine"})",
       ok(json::write_compact(config::to_json(config::default_theme())))},
      {"get_kivel_idle_opacity", "{}", ok("0.55")},
      {"set_kivel_idle_opacity", R"({"opacity":0.5})", ok("null")},
      {"get_watch_tasks", "{}", ok("[]")},
      {"upsert_watch_task",
       R"({"task":{"id":"w","watch_path":"/nonexistent/harbix","target_root":"/tmp","enabled":false}})",
       ok("null")},
      {"toggle_watch_task", R"({"taskId":"none","enabled":false})", err("任务不存在")},
      {"remove_watch_task", R"({"taskId":"w"})", ok("null")},
      {"move_files", R"({"files":[],"target":)" + target + "}",
       ok(R"({"success":[],"failed":[]})")},
      {"get_archive_history", "{}", ok("[]")},
      {"get_archive_stats", "{}",
       ok(R"({"total_count":0,"total_bytes":0,"today_count":0,"reverted_count":0})")},
      {"get_today_watch_entries", "{}", ok("[]")},
      {"undo_archive", R"({"id":"x"})", {}},
      {"detect_messenger_paths", "{}", ok("[]")},
      {"open_url", R"({"url":"https://example.test"})", ok("null")},
      {"open_folder", R"({"path":)" + target + "}", ok("null")},
      {"get_data_dir", "{}", ok(json_string((h.home() / "harbix").string()))},
      {"get_cursor_pos", "{}", ok("null")},
      {"save_main_window_size", R"({"width":800,"height":600})", ok("null")},
      {"show_theme_window", "{}", ok("null")},
      {"hide_theme_window", "{}", ok("null")},
      {"show_settings_window", "{}", ok("null")},
      {"hide_settings_window", "{}", ok("null")},
      {"pick_folder_zh", R"({"title":"t"})", ok(R"("/picked")")},
      {"check_update", "{}", {}},
      {"install_update", "{}", {}},
      {"log_funnel_event", R"({"event":"e"})", ok("null")},
  };
  // `reached` collects every name invoked, to be compared with the table's names afterwards.
  std::set<std::string> reached;
  for (const auto& r : reaches) {
    SCOPED_TRACE(r.name);
    auto a = h.invoke(r.name, r.body);
    if (r.want) {
      // With a fixed expectation, both handled state and text must match exactly.
      EXPECT_EQ(a, *r.want);
    } else {
      EXPECT_TRUE(a.handled);
      EXPECT_EQ(a.text.find("invalid args"), std::string::npos) << a;
    }
    reached.insert(r.name);
  }
  std::set<std::string> table;
  // Table names are copied into std::string so that both sets hold the same type.
  for (const auto& e : h.dispatcher().table()) table.insert(std::string(e.name));
  EXPECT_EQ(reached, table);

  // The bodies' side effects show they ran with the native side's arguments.
  EXPECT_EQ(h.autostart().enabled(), std::optional<bool>(false));
  // Exactly two opener calls are expected after the run.
  EXPECT_EQ(h.opener().calls().size(), 2u);
  std::vector<std::string> events;
  for (const auto& e : h.app().events()) events.push_back(e.name);
  // Events are listed in the order they were raised while the rows ran, so reordering or adding
  // rows can change this list.
  EXPECT_EQ(events,
            (std::vector<std::string>{"transparent-mode-changed", "zones-updated", "theme-changed",
                                      "theme-changed", "kivel-opacity-changed"}));
}

}  // namespace
}  // namespace harbix::main::testing
