/*
 * Tests the Dispatcher through the Harness. The cases cover how page arguments are read by key and
 * the exact texts their failures give, how byte bodies and unknown names are answered, and which
 * commands answer inside the call and which from a worker thread. They also cover how a thrown
 * exception is answered and what it does to a lock it holds, how argument JSON is refused before
 * any command runs, and how the table and the surface the page can reach are described. The
 * helpers wrapped and missing build the expected error texts from a key, a command and an inner
 * text. Some tests add entries to command_table() before building their Harness from it.
 */
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <set>
#include <stdexcept>

#include "harness.h"

namespace harbix::main::testing {
namespace {

// For example, wrapped("url", "open_url", "x") gives "invalid args `url` for command `open_url`:
// x".
std::string wrapped(std::string_view key, std::string_view command, std::string_view inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(inner);
}
// The inner text names the command and key again without backticks, so missing("url", "open_url")
// nests "command open_url missing required key url" inside wrapped.
std::string missing(std::string_view key, std::string_view command) {
  return wrapped(key, command,
                 "command " + std::string(command) + " missing required key " + std::string(key));
}
// Copies each char into a byte vector, the body form that invoke_bytes sends.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// One request, its argument JSON parsed by invoke, and the Answer it must give; only handled, ok
// and text are compared.
struct Case {
  std::string name;
  std::string body;  // JSON text of the arguments
  Answer want;
};

TEST(Dispatcher, ReadsPageArgumentsByKeyWithTheExactTexts) {
  Harness h;
  const std::string target = (h.home() / "target").string();
  // The path is escaped as a JSON string so it can be spliced into the move_files bodies.
  std::string target_json = json_string(target);
  // All cases share one Harness and run in order, so the accepted move_files calls create the
  // target folder on the way.
  const std::vector<Case> cases = {
      // Missing keys, in declaration order; keys compared exactly.
      {"open_url", "{}", err(missing("url", "open_url"))},
      {"toggle_watch_task", "{}", err(missing("taskId", "toggle_watch_task"))},
      {"toggle_watch_task", R"({"taskid":"a","enabled":true})",
       err(missing("taskId", "toggle_watch_task"))},
      {"toggle_watch_task", R"({"task_id":"a","enabled":true})",
       err(missing("taskId", "toggle_watch_task"))},
      {"remove_watch_task", R"({"id":"a"})", err(missing("taskId", "remove_watch_task"))},
      {"save_main_window_size", R"({"height":1})", err(missing("width", "save_main_window_size"))},
      {"save_main_window_size", R"({"width":1})", err(missing("height", "save_main_window_size"))},
      // A body that is not an object holds no keys.
      {"open_url", R"(["https://x.test"])", err(missing("url", "open_url"))},
      {"open_url", R"("url")", err(missing("url", "open_url"))},
      // Wrong kinds, null for required arguments.
      {"open_url", R"({"url":5})",
       err(wrapped("url", "open_url", "invalid type: integer `5`, expected a string"))},
      {"open_url", R"({"url":null})",
       err(wrapped("url", "open_url", "invalid type: null, expected a string"))},
      {"toggle_watch_task", R"({"taskId":"a","enabled":"true"})",
       err(wrapped("enabled", "toggle_watch_task",
                   "invalid type: string \"true\", expected a boolean"))},
      {"save_main_window_size", R"({"width":true,"height":1})",
       err(wrapped("width", "save_main_window_size",
                   "invalid type: boolean `true`, expected f64"))},
      {"save_main_window_size", R"({"width":"300","height":1})",
       err(wrapped("width", "save_main_window_size",
                   "invalid type: string \"300\", expected f64"))},
      {"save_main_window_size", R"({"width":1,"height":null})",
       err(wrapped("height", "save_main_window_size", "invalid type: null, expected f64"))},
      {"set_kivel_idle_opacity", R"({"opacity":"x"})",
       err(wrapped("opacity", "set_kivel_idle_opacity",
                   "invalid type: string \"x\", expected f32"))},
      // The optional count.
      {"get_archive_history", R"({"limit":-1})",
       err(wrapped("limit", "get_archive_history", "invalid value: integer `-1`, expected usize"))},
      {"get_archive_history", R"({"limit":1.5})",
       err(wrapped("limit", "get_archive_history",
                   "invalid type: floating point `1.5`, expected usize"))},
      {"get_archive_history", R"({"limit":"5"})",
       err(wrapped("limit", "get_archive_history", "invalid type: string \"5\", expected usize"))},
      {"get_archive_history", "{}", ok("[]")},
      {"get_archive_history", R"({"limit":null})", ok("[]")},
      {"get_archive_history", "[1,2]", ok("[]")},
      {"get_archive_history", R"({"limit":0})", ok("[]")},
      // Lists, strategies and records.
      {"move_files", R"({"files":"a","target":"t"})",
       err(wrapped("files", "move_files", "invalid type: string \"a\", expected a sequence"))},
      {"move_files", R"({"files":["a",2],"target":"t"})",
       err(wrapped("files", "move_files", "invalid type: integer `2`, expected a string"))},
      {"move_files", R"({"files":[]})", err(missing("target", "move_files"))},
      {"move_files", R"({"files":[],"target":)" + target_json + R"(,"classify":"Flat"})",
       err(wrapped("classify", "move_files",
                   "unknown variant `Flat`, expected one of `flat`, `date_full`, `date_month`, "
                   "`category_only`, `date_category`"))},
      {"move_files", R"({"files":[],"target":)" + target_json + R"(,"strategy":"later"})",
       err(wrapped("strategy", "move_files",
                   "unknown variant `later`, expected one of `rename`, `overwrite`, `skip`"))},
      {"move_files", R"({"files":[],"target":)" + target_json + "}",
       ok(R"({"success":[],"failed":[]})")},
      {"move_files",
       R"({"files":[],"target":)" + target_json + R"(,"strategy":null,"classify":null})",
       ok(R"({"success":[],"failed":[]})")},
      {"save_custom_theme", R"({"theme":[]})",
       err(wrapped("theme", "save_custom_theme",
                   "invalid length 0, expected struct Theme with 7 elements"))},
      {"upsert_watch_task", R"({"task":{"x":1}})",
       err(wrapped("task", "upsert_watch_task", "missing field `id`"))},
      {"save_zones", R"({"zones":5})",
       err(wrapped("zones", "save_zones", "invalid type: integer `5`, expected a sequence"))},
      {"save_zones", R"({"zones":[5]})",
       err(wrapped("zones", "save_zones", "invalid type: integer `5`, expected struct Zone"))},
      {"save_settings", R"({"settings":{}})",
       err(wrapped("settings", "save_settings", "missing field `notify_on_success`"))},
      // Task commands read their arguments in the task, with the same texts.
      {"pick_folder_zh", "{}", err(missing("title", "pick_folder_zh"))},
      {"pick_folder_zh", R"({"title":5})",
       err(wrapped("title", "pick_folder_zh", "invalid type: integer `5`, expected a string"))},
      {"pick_folder_zh", R"({"title":"选择","buttonLabel":7})",
       err(wrapped("buttonLabel", "pick_folder_zh",
                   "invalid type: integer `7`, expected a string"))},
      // Members no argument reads are ignored.
      {"open_url", R"({"url":"https://x.test/?a=1&b=2","extra":[1]})", ok("null")},
      {"toggle_watch_task", R"({"taskId":"none","enabled":true,"state":5})", err("任务不存在")},
  };
  // SCOPED_TRACE adds the command and body to any failure message, telling apart cases that share
  // a command name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.body);
    EXPECT_EQ(h.invoke(c.name, c.body), c.want);
  }
  // The rejected move_files calls made no folder.
  EXPECT_TRUE(fs::exists(target));  // made by the accepted ones
  // Only the open_url case with an extra member was accepted, so it is the one call the opener
  // saw.
  EXPECT_EQ(h.opener().calls(),
            (std::vector<platform::HeadlessOpener::Call>{{"url", "https://x.test/?a=1&b=2"}}));
}

// Every command that reads a key fails on a bytes body, even an empty one, with a text naming its
// first key. Commands with no keys answer as usual; get_zones gives the default zones written
// compactly.
TEST(Dispatcher, RawBytesBodiesFailOnlyCommandsThatReadAPageArgument) {
  Harness h;
  EXPECT_EQ(h.invoke_bytes("open_url", bytes("https://x.test")),
            err(wrapped("url", "open_url",
                        "command open_url expected a value for key url but the IPC call used a "
                        "bytes payload")));
  EXPECT_EQ(h.invoke_bytes("toggle_watch_task", {}),
            err(wrapped("taskId", "toggle_watch_task",
                        "command toggle_watch_task expected a value for key taskId but the IPC "
                        "call used a bytes payload")));
  EXPECT_EQ(h.invoke_bytes("get_data_dir", bytes("x")),
            ok(json_string((h.home() / "harbix").string())));
  EXPECT_EQ(h.invoke_bytes("get_zones", {}),
            ok(json::write_compact(config::to_json(config::AppConfig::default_config().zones))));
  EXPECT_TRUE(h.opener().calls().empty());
}

// Names that differ by case, by a space or by one letter, the empty name and names close to table
// entries are all left unhandled.
TEST(Dispatcher, UnknownNamesAreNotHandledAndKeptVerbatim) {
  Harness h;
  for (std::string name : {"Get_Zones", "get_zones ", " get_zones", "get_zone", "", "GET_DATA_DIR",
                           "check_updates", "Install_update", "log_funnel"}) {
    SCOPED_TRACE(name);
    auto p = h.start(name, json::Value::object());
    // An unhandled request is never answered through respond; the harness then fills in "Command
    // <name> not found", keeping the name exactly as sent, spaces included.
    EXPECT_FALSE(p->answered_in_call);
    EXPECT_EQ(p->answer, (Answer{false, false, json_string("Command " + name + " not found"), {}}));
  }
}

TEST(Dispatcher, AnswersNothingAsNullAndFloatsInTheirShortestForm) {
  Harness h;
  // The integer width 300 is accepted where f64 is expected and is stored as 300.0.
  EXPECT_EQ(h.invoke("save_main_window_size", R"({"width":300,"height":512.25})"), ok("null"));
  auto c = h.config();
  ASSERT_TRUE(c.main_window_size);
  EXPECT_EQ(c.main_window_size->first, 300.0);
  EXPECT_EQ(c.main_window_size->second, 512.25);
  // The default idle opacity reads back as the short text 0.55, not a longer expansion of its
  // float value.
  EXPECT_EQ(h.invoke("get_kivel_idle_opacity"), ok("0.55"));
}

TEST(Dispatcher, InCallCommandsAnswerInsideTheCallTasksAnswerFromThePool) {
  // The latch holds slow_task in its worker until count_down, so start returns before any answer
  // exists.
  std::latch release(1);
  std::vector<CommandEntry> table = command_table();
  // An entry made with Runs::as_task runs on the task pool, and its string result is answered as
  // the JSON string "done".
  table.push_back(command({.name = "slow_task", .keys = {}, .runs = Runs::as_task},
                          [&](const Call&) -> Result<std::string> {
                            release.wait();
                            return std::string("done");
                          }));
  Harness h(std::move(table));

  auto in_call = h.start("get_data_dir", json::Value::object());
  EXPECT_TRUE(in_call->answered_in_call);
  // respond records the thread that answered; for an in-call command that is the test's own
  // thread.
  EXPECT_EQ(in_call->answer->thread, std::this_thread::get_id());

  auto task = h.start("slow_task", json::Value::object());
  EXPECT_FALSE(task->answered_in_call);
  // The release comes after answered_in_call is checked, so the check cannot see a finished task.
  release.count_down();
  auto a = h.wait(task);
  EXPECT_EQ(a, ok(R"("done")"));
  EXPECT_NE(a.thread, std::this_thread::get_id());

  // The folder picker's answer comes from a worker too.
  h.dialog().script("/home/u/选好的");
  auto picked = h.start("pick_folder_zh", *json::parse_arguments(R"({"title":"选择文件夹"})"));
  EXPECT_FALSE(picked->answered_in_call);
  auto p = h.wait(picked);
  EXPECT_EQ(p, ok(R"("/home/u/选好的")"));
  EXPECT_NE(p.thread, std::this_thread::get_id());
}

// move_files waiting for a missing file holds a worker, not the window thread: window and other
// commands are served meanwhile, and its answer is the one it always gave.
TEST(Dispatcher, LongFileCommandsLeaveTheWindowThreadFree) {
  // waiting is fulfilled when move_files first sleeps, and go_on lets that sleep end.
  std::promise<void> waiting;
  std::promise<void> go_on;
  auto released = go_on.get_future().share();
  std::atomic<bool> first_sleep{true};
  ManualClock clock;
  // The hook runs on every ManualClock sleep; the exchange lets only the first one signal and
  // block, since a second set_value on the same promise would throw, and later sleeps return at
  // once.
  clock.set_sleep_hook([&](std::chrono::nanoseconds) {
    if (!first_sleep.exchange(false)) return;
    waiting.set_value();
    (void)released.wait_for(30s);  // a guard only: the test releases it
  });
  // The ManualClock is passed in so the archive's waits go through the hook.
  Harness h(command_table(), clock);
  const fs::path late = h.home() / "in" / "late.txt";
  const fs::path target = h.home() / "target";
  json::Value args = json::Value::object(
      {{"files", json::Value::array({json::Value::string(late.string())}), {}},
       {"target", json::Value::string(target.string()), {}}});

  auto moving = h.start("move_files", args);
  EXPECT_FALSE(moving->answered_in_call);
  // Once this future is ready, the move_files worker is blocked inside its first sleep.
  ASSERT_EQ(waiting.get_future().wait_for(30s), std::future_status::ready);

  // In its wait: the window thread serves other requests.
  EXPECT_EQ(h.invoke("show_theme_window"), ok("null"));
  EXPECT_EQ(h.invoke("get_data_dir"), ok(json_string(h.data_dir_path().string())));
  {
    // The pending slot's mutex is taken because respond writes the answer from the worker thread.
    std::lock_guard lock(moving->m);
    EXPECT_FALSE(moving->answer.has_value());
  }

  // The file is written before the release, so when the move resumes it finds the file, lists it
  // under success and moves it into target.
  fs::create_directories(late.parent_path());
  std::ofstream(late) << "arrived late";
  go_on.set_value();
  const Answer moved = h.wait(moving);
  EXPECT_EQ(moved, ok(R"({"success":[)" + json_string(late.string()) + R"(],"failed":[]})"));
  EXPECT_NE(moved.thread, std::this_thread::get_id());
  EXPECT_TRUE(fs::exists(target / "late.txt"));

  // undo_archive with an unknown id is answered from a worker too.
  auto undo = h.start("undo_archive", *json::parse_arguments(R"({"id":"none"})"));
  EXPECT_FALSE(undo->answered_in_call);
  EXPECT_NE(h.wait(undo).thread, std::this_thread::get_id());
}

TEST(Dispatcher, AnExceptionInABodyIsAnsweredOnceAndPoisonsTheLockItHeld) {
  std::vector<CommandEntry> table = command_table();
  table.push_back(command({.name = "throws_under_lock", .keys = {}, .native = {Native::state}},
                          [](const Call& c) -> Result<json::Value> {
                            // The guard g holds the state lock when the throw happens, so the lock
                            // is left poisoned.
                            auto g = config::AppStateAccess::lock(c.state());
                            throw std::runtime_error("boom");
                          }));
  // 7 is not a std::exception, so the answer uses the text "unknown exception" in place of a
  // message.
  table.push_back(command({.name = "throws_in_task", .keys = {}, .runs = Runs::as_task},
                          [](const Call&) -> Result<json::Value> { throw 7; }));
  Harness h(std::move(table));

  auto p = h.start("throws_under_lock", json::Value::object());
  EXPECT_TRUE(p->answered_in_call);
  // The exception's message follows a fixed prefix that names the command, and the answer comes
  // inside the call.
  EXPECT_EQ(*p->answer, err("internal error in command `throws_under_lock`: boom"));
  auto t = h.start("throws_in_task", json::Value::object());
  EXPECT_EQ(h.wait(t), err("internal error in command `throws_in_task`: unknown exception"));
  // wait_idle lets every worker finish before the answer counts are read, so a late second respond
  // would be counted.
  EXPECT_TRUE(h.tasks().wait_idle(30s));
  EXPECT_EQ(p->answers, 1);
  EXPECT_EQ(t->answers, 1);

  // Both commands that read the state now fail on the poisoned lock, each with its own text.
  EXPECT_EQ(h.invoke("get_settings"), err("锁获取失败"));
  EXPECT_EQ(h.invoke("get_kivel_idle_opacity"), err("锁失败"));
}

TEST(Dispatcher, MessagesThatDoNotParseOrOverflowAreRefusedBeforeAnyCommand) {
  // Each pair is an input and its exact parse error: numbers beyond the double range, an unclosed
  // object, a trailing comma, empty text, and a leading byte-order mark, which is not skipped.
  const std::vector<std::pair<std::string_view, std::string_view>> refused = {
      {R"({"width":1e400,"height":1})", "number out of range at line 1 column 14"},
      {R"({"width":-1e309})", "number out of range at line 1 column 15"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& [text, want] : refused) {
    SCOPED_TRACE(text);
    auto r = json::parse_arguments(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), want);
  }
  // The later "b" replaces the earlier one, and the written object lists "a" before "b".
  auto r = json::parse_arguments(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::write_compact(*r), R"({"a":2,"b":3})");
}

TEST(Dispatcher, DescribesItsTable) {
  // The names are gathered in a set, so a duplicate name would lower the count of 34.
  auto described = describe_commands(command_table());
  std::set<std::string> names;
  for (const auto& e : described.as_array()) names.insert(e.find("name")->as_string());
  EXPECT_EQ(names.size(), 34u);
  // The update and funnel-event commands close the table, as tasks.
  const auto& all = described.as_array();
  // The last three entries are written compactly, one per line, and compared as a single text.
  std::string last;
  for (std::size_t i = all.size() - 3; i < all.size(); ++i)
    last += json::write_compact(all[i]) + "\n";
  EXPECT_EQ(
      last,
      R"({"name":"check_update","args":[],"native":["app"],"runs":"task","answer":"value","events":[]})"
      "\n"
      R"({"name":"install_update","args":[],"native":["app"],"runs":"task","answer":"null",)"
      R"("events":["update-download-progress","update-ready-to-install"]})"
      "\n"
      R"({"name":"log_funnel_event","args":[{"key":"event","reader":"text","optional":false}],)"
      R"("native":["state"],"runs":"task","answer":"null","events":[]})"
      "\n");
  // Finds the pick_folder_zh entry, whose optional buttonLabel shows the "optional text" reader.
  const json::Value* toggle = nullptr;
  for (const auto& e : described.as_array())
    if (e.find("name")->as_string() == "pick_folder_zh") toggle = &e;
  ASSERT_TRUE(toggle);
  EXPECT_EQ(json::write_compact(*toggle),
            R"({"name":"pick_folder_zh","args":[{"key":"title","reader":"text","optional":false},)"
            R"({"key":"buttonLabel","reader":"optional text","optional":true}],"native":["app"],)"
            R"("runs":"task","answer":"value","events":[]})");
}

// The page's tests refuse requests with these patterns, so they must give the dispatcher's texts.
TEST(Dispatcher, DescribesWhatThePagesMayReach) {
  // The surface's commands member equals the plain table description.
  auto surface = describe_command_surface(command_table());
  EXPECT_EQ(*surface.find("commands"), describe_commands(command_table()));
  const json::Value& texts = *surface.find("texts");
  // fill replaces each "{}" in turn with the next value, left to right, then checks that no
  // placeholder is left; for example missing_key with open_url and url gives the inner text of
  // missing("url", "open_url").
  auto fill = [&](std::string_view pattern, std::vector<std::string> values) {
    std::string out(texts.find(pattern)->as_string());
    for (const auto& v : values) out.replace(out.find("{}"), 2, v);
    EXPECT_EQ(out.find("{}"), std::string::npos) << pattern;
    return out;
  };
  EXPECT_EQ(fill("unknown_command", {"Get_Zones "}), unknown_command_text("Get_Zones "));
  // Nesting one filled pattern inside invalid_args rebuilds the dispatcher's full missing-key
  // text.
  EXPECT_EQ(fill("invalid_args", {"url", "open_url", fill("missing_key", {"open_url", "url"})}),
            missing("url", "open_url"));
  Harness h;
  const std::string bytes_text = fill("bytes_payload", {"open_url", "url"});
  // The bytes pattern, wrapped in invalid_args, matches what a real bytes request to open_url
  // answers.
  EXPECT_EQ(err(fill("invalid_args", {"url", "open_url", bytes_text})),
            h.invoke_bytes("open_url", bytes("{}")));
  EXPECT_EQ(fill("not_allowed", {"window.maximize"}), "Command window.maximize not allowed by ACL");

  // Only the listed operations are reachable from the page; window.maximize is not among them.
  std::set<std::string> operations;
  for (const auto& op : surface.find("operations")->as_array()) operations.insert(op.as_string());
  EXPECT_TRUE(operations.contains("window.hide"));
  EXPECT_TRUE(operations.contains("event.listen"));
  EXPECT_FALSE(operations.contains("window.maximize"));

  // Each event is keyed as its name and raised_by joined by a space, so "file-drop:drop drop"
  // means the event file-drop:drop raised by drop.
  std::set<std::string> events;
  for (const auto& e : surface.find("events")->as_array())
    events.insert(e.find("name")->as_string() + " " + e.find("raised_by")->as_string());
  EXPECT_TRUE(events.contains("file-classified watcher"));
  EXPECT_TRUE(events.contains("file-drop:drop drop"));
  EXPECT_TRUE(events.contains("window:resized window"));
}

}  // namespace
}  // namespace harbix::main::testing
