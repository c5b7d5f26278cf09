// Each command's body, run through the dispatcher with arguments it accepts, emits no event
// that its table row does not name: the pages listen by those rows.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "harness.h"
#include "recording_server.h"
#include "updater_support.h"

namespace harbix::main::testing {
namespace {

using harbix::testing::RecordingServer;
using harbix::testing::Route;
namespace up = harbix::updater;

// One command and a function that builds its body.
struct Case {
  std::string name;
  std::function<std::string()> body;  // made when the case runs: it may read earlier outcomes
};

// A local RecordingServer serves an update manifest, a signed package and the events endpoint, so
// check_update, install_update and log_funnel_event can run against it. For each command, every
// event raised during its own invocation must be named in its table row.
TEST(CommandEvents, EachBodyEmitsOnlyTheEventsItsRowNames) {
  harbix::testing::bypass_proxies();
  RecordingServer server;
  harbix::testing::TempDir keys_dir;
  // The package is signed with this key pair, and keys.configured() goes to the Harness, so the
  // downloaded package's signature can be checked against it.
  up::testing::KeyPair keys(keys_dir.path(), "keys");
  const std::string pkg = up::testing::make_package({{"harbix", AE_IFREG, "new", "", false}});
  // The manifest points at this server's /pkg and carries the signature made above for that exact
  // package.
  server.route("/api/update/linux/x86_64/latest.json",
               Route::answer(200, R"({"version":"1.0.13","platforms":{"linux-x86_64":{"url":")" +
                                      server.base() + R"(/pkg","signature":")" + keys.sign(pkg) +
                                      R"("}}})"));
  server.route("/pkg", Route::answer(200, pkg, "application/octet-stream"));
  server.route("/api/events", Route::answer(200, "{}"));
  Harness h(command_table(), real_clock(), server.base(), keys.configured());

  const fs::path watched = h.home() / "watched";
  const fs::path target = h.home() / "target";
  // The watched folder exists before upsert_watch_task, which enables a task on it.
  fs::create_directories(watched);
  // a.txt is the file that move_files files into target and that undo_archive should bring back.
  std::ofstream(h.home() / "a.txt") << "a";
  const auto text = [](const fs::path& p) { return json_string(p.string()); };
  // Wraps a constant body in a function with the same shape as last_entry.
  const auto fixed = [](std::string body) { return [body] { return body; }; };
  const std::string task = R"({"task":{"id":"w","watch_path":)" + text(watched) +
                           R"(,"target_root":)" + text(target) + R"(,"enabled":true}})";
  // The filing's entry, for its undo.
  const auto last_entry = [&h] {
    auto history = h.invoke("get_archive_history", R"({"limit":1})");
    auto parsed = json::parse(history.text);
    if (!parsed || parsed->as_array().empty()) return std::string(R"({"id":"none"})");
    return R"({"id":)" + json::write_compact(*parsed->as_array()[0].find("id")) + "}";
  };
  h.dialog().script("/picked");

  // Order matters: upsert_watch_task before toggle and remove of "w", save_custom_theme before
  // deleting "user-1", and move_files before undo_archive reads the history.
  const std::vector<Case> cases = {
      {"get_settings", fixed("{}")},
      // transparent_mode turns off: the one change that is announced.
      {"save_settings",
       fixed(R"({"settings":{"notify_on_success":true,"auto_update":true,"auto_launch":false,)"
             R"("transparent_mode":false,"telemetry_enabled":true}})")},
      {"get_zones", fixed("{}")},
      {"save_zones", fixed(R"({"zones":[]})")},
      {"list_themes", fixed("{}")},
      {"get_active_theme", fixed("{}")},
      {"set_active_theme", fixed(R"({"id":"preset-amber"})")},
      {"save_custom_theme",
       fixed(R"({"theme":{"id":"user-1","name":"M","builtin":false,"accent":"a","glow":"g",)"
             R"("tint":"t","text":"x"}})")},
      {"delete_custom_theme", fixed(R"({"id":"user-1"})")},
      {"get_kivel_idle_opacity", fixed("{}")},
      {"set_kivel_idle_opacity", fixed(R"({"opacity":0.5})")},
      {"get_watch_tasks", fixed("{}")},
      {"upsert_watch_task", fixed(task)},
      {"toggle_watch_task", fixed(R"({"taskId":"w","enabled":false})")},
      {"remove_watch_task", fixed(R"({"taskId":"w"})")},
      {"move_files",
       fixed(R"({"files":[)" + text(h.home() / "a.txt") + R"(],"target":)" + text(target) + "}")},
      {"get_archive_history", fixed("{}")},
      {"get_archive_stats", fixed("{}")},
      {"get_today_watch_entries", fixed("{}")},
      {"undo_archive", last_entry},
      {"detect_messenger_paths", fixed("{}")},
      {"open_url", fixed(R"({"url":"https://example.test"})")},
      {"open_folder", fixed(R"({"path":)" + text(target) + "}")},
      {"get_data_dir", fixed("{}")},
      {"get_cursor_pos", fixed("{}")},
      {"save_main_window_size", fixed(R"({"width":800,"height":600})")},
      {"show_theme_window", fixed("{}")},
      {"hide_theme_window", fixed("{}")},
      {"show_settings_window", fixed("{}")},
      {"hide_settings_window", fixed("{}")},
      {"pick_folder_zh", fixed(R"({"title":"t","buttonLabel":"b"})")},
      {"check_update", fixed("{}")},
      // Downloads and checks the package, then stops: the tests' program has no file to replace.
      {"install_update", fixed("{}")},
      {"log_funnel_event", fixed(R"({"event":"e"})")},
  };

  // Maps each command to the events its row names. std::less<> allows lookups without building a
  // string.
  std::map<std::string, std::set<std::string>, std::less<>> rows;
  for (const auto& e : h.dispatcher().table())
    rows[std::string(e.name)] = {e.events.begin(), e.events.end()};
  std::set<std::string> reached;
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is built before clear_events, so any events raised by last_entry's own invocation
    // are not charged to undo_archive.
    const std::string body = c.body();
    // Clearing first means only events from this one invocation are checked against its row.
    h.app().clear_events();
    const Answer a = h.invoke(c.name, body);
    ASSERT_TRUE(a.handled) << a;
    EXPECT_EQ(a.text.find("invalid args"), std::string::npos) << a;
    for (const auto& e : h.app().events()) {
      EXPECT_TRUE(rows[c.name].contains(e.name)) << e.name << " is not in the row; answer " << a;
      seen.insert(e.name);
    }
    reached.insert(c.name);
  }
  std::set<std::string> table;
  std::set<std::string> named;
  // Collects the table's names and the union of all events that the rows name.
  for (const auto& [name, events] : rows) {
    table.insert(name);
    named.insert(events.begin(), events.end());
  }
  // Every table command must have a case. The closing check that a.txt exists again shows the undo
  // actually restored the filed file.
  EXPECT_EQ(reached, table);
  // Every event a row names is raised by some case above: no row names an event for nothing.
  EXPECT_EQ(seen, named);
  // The filing and its undo both ran.
  EXPECT_TRUE(fs::exists(h.home() / "a.txt"));
}

}  // namespace
}  // namespace harbix::main::testing
