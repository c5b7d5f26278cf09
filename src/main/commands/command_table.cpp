// The table of the program's commands, in the order the pages' contract lists them.
#include "main/dispatcher.h"

#include "archive/archive_queries.h"
#include "archive/messenger_paths.h"
#include "commands/move_files.h"
#include "config/settings_commands.h"
#include "main/commands/folder_picker.h"
#include "main/commands/themes.h"
#include "main/commands/watch_tasks.h"
#include "main/commands/window_commands.h"

namespace harbix::main {

namespace {

namespace r = readers;

// A body's value as the answer's JSON: records of the config module by config::to_json, the
// others by their own to_json.
json::Value to_answer(float f) { return json::Value::float32(f); }
template <class T>
json::Value to_answer(const T& v) {
  if constexpr (requires { v.to_json(); })
    return v.to_json();
  else
    return config::to_json(v);
}
template <class T>
json::Value to_answer(const std::vector<T>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& item : list) a.push_back(to_answer(item));
  return json::Value::array(std::move(a));
}

template <class T>
Result<json::Value> answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return to_answer(r.value());
}
Result<json::Value> answer(Status s) {
  if (!s) return std::move(s).take_error();
  return json::Value::null();
}

CommandEntry in_call(std::string_view name, std::vector<ArgSpec> args, std::vector<Native> native,
                     bool gives_value, std::vector<std::string_view> events, Body body) {
  return CommandEntry{name, std::move(args), std::move(native), Runs::in_call, gives_value,
                      std::move(events), std::move(body)};
}

}  // namespace

std::vector<CommandEntry> command_table() {
  using N = Native;
  constexpr bool value = true;
  constexpr bool nothing = false;
  std::vector<CommandEntry> t;

  // Settings and zones.
  t.push_back(in_call("get_settings", {}, {N::state}, value, {},
                      [](const Call& c) { return config::get_settings(c.state()); }));
  t.push_back(in_call("save_settings", {{"settings", &r::general_settings}}, {N::state, N::app},
                      nothing, {config::kTransparentModeChanged}, [](const Call& c) {
                        return config::save_settings(c.state(), c.app(), c.services().autostart,
                                                     c.arg<config::GeneralSettings>(0));
                      }));
  t.push_back(in_call("get_zones", {}, {N::state}, value, {},
                      [](const Call& c) { return config::get_zones(c.state()); }));
  t.push_back(in_call("save_zones", {{"zones", &r::zone_list}}, {N::state, N::app}, nothing,
                      {config::kZonesUpdated}, [](const Call& c) {
                        return config::save_zones(c.state(), c.app(),
                                                  c.arg<std::vector<config::Zone>>(0));
                      }));

  // Themes and idle opacity.
  t.push_back(in_call("list_themes", {}, {N::state}, value, {},
                      [](const Call& c) { return answer(list_themes(c.state())); }));
  t.push_back(in_call("get_active_theme", {}, {N::state}, value, {},
                      [](const Call& c) { return answer(get_active_theme(c.state())); }));
  t.push_back(in_call("set_active_theme", {{"id", &r::text}}, {N::state, N::app}, value,
                      {"theme-changed"}, [](const Call& c) {
                        return answer(set_active_theme(c.state(), c.app(), c.arg<std::string>(0)));
                      }));
  t.push_back(in_call("save_custom_theme", {{"theme", &r::theme}}, {N::state, N::app}, value,
                      {"theme-changed"}, [](const Call& c) {
                        return answer(
                            save_custom_theme(c.state(), c.app(), c.arg<config::Theme>(0)));
                      }));
  t.push_back(in_call("delete_custom_theme", {{"id", &r::text}}, {N::state, N::app}, value,
                      {"theme-changed"}, [](const Call& c) {
                        return answer(
                            delete_custom_theme(c.state(), c.app(), c.arg<std::string>(0)));
                      }));
  t.push_back(in_call("get_kivel_idle_opacity", {}, {N::state}, value, {},
                      [](const Call& c) { return answer(get_kivel_idle_opacity(c.state())); }));
  t.push_back(in_call("set_kivel_idle_opacity", {{"opacity", &r::f32}}, {N::state, N::app},
                      nothing, {"kivel-opacity-changed"}, [](const Call& c) {
                        return answer(set_kivel_idle_opacity(c.state(), c.app(), c.arg<float>(0)));
                      }));

  // Watch tasks.
  t.push_back(in_call("get_watch_tasks", {}, {N::state}, value, {},
                      [](const Call& c) { return answer(get_watch_tasks(c.state())); }));
  t.push_back(in_call("upsert_watch_task", {{"task", &r::watch_task}},
                      {N::app, N::watcher, N::state}, nothing, {}, [](const Call& c) {
                        return answer(upsert_watch_task(c.app(), c.watcher(), c.state(),
                                                        c.arg<config::WatchTask>(0)));
                      }));
  t.push_back(in_call("toggle_watch_task", {{"taskId", &r::text}, {"enabled", &r::boolean}},
                      {N::app, N::watcher, N::state}, nothing, {}, [](const Call& c) {
                        return answer(toggle_watch_task(c.app(), c.watcher(), c.state(),
                                                        c.arg<std::string>(0), c.arg<bool>(1)));
                      }));
  t.push_back(in_call("remove_watch_task", {{"taskId", &r::text}}, {N::watcher, N::state},
                      nothing, {}, [](const Call& c) {
                        return answer(
                            remove_watch_task(c.watcher(), c.state(), c.arg<std::string>(0)));
                      }));

  // Filing and the archive.
  t.push_back(in_call("move_files",
                      {{"files", &r::text_list},
                       {"target", &r::text},
                       {"strategy", &r::optional_conflict_strategy},
                       {"classify", &r::optional_classify_strategy}},
                      {}, value, {}, [](const Call& c) {
                        return answer(commands::move_files(
                            c.arg<std::vector<std::string>>(0), c.arg<std::string>(1),
                            c.optional_arg<config::ConflictStrategy>(2),
                            c.optional_arg<config::ClassifyStrategy>(3)));
                      }));
  t.push_back(in_call("get_archive_history", {{"limit", &r::optional_count}}, {}, value, {},
                      [](const Call& c) -> Result<json::Value> {
                        return to_answer(
                            archive::get_archive_history(c.optional_arg<std::uint64_t>(0)));
                      }));
  t.push_back(in_call("get_archive_stats", {}, {}, value, {},
                      [](const Call&) -> Result<json::Value> {
                        return to_answer(archive::get_archive_stats());
                      }));
  t.push_back(in_call("get_today_watch_entries", {}, {}, value, {},
                      [](const Call&) -> Result<json::Value> {
                        return to_answer(archive::get_today_watch_entries());
                      }));
  t.push_back(in_call("undo_archive", {{"id", &r::text}}, {}, nothing, {}, [](const Call& c) {
    return answer(archive::undo_archive(c.arg<std::string>(0)));
  }));
  t.push_back(in_call("detect_messenger_paths", {}, {}, value, {},
                      [](const Call&) -> Result<json::Value> {
                        return to_answer(archive::detect_messenger_paths());
                      }));

  // Links, folders and windows.
  t.push_back(in_call("open_url", {{"url", &r::text}}, {}, nothing, {}, [](const Call& c) {
    return answer(open_url(c.services().opener, c.arg<std::string>(0)));
  }));
  t.push_back(in_call("open_folder", {{"path", &r::text}}, {}, nothing, {}, [](const Call& c) {
    return answer(open_folder(c.services().opener, c.arg<std::string>(0)));
  }));
  t.push_back(in_call("get_data_dir", {}, {}, value, {}, [](const Call&) -> Result<json::Value> {
    return json::Value::string(get_data_dir());
  }));
  t.push_back(in_call("get_cursor_pos", {}, {N::window}, value, {},
                      [](const Call& c) -> Result<json::Value> {
                        auto p = get_cursor_pos(c.app(), c.window_label());
                        if (!p) return json::Value::null();
                        return json::Value::array(
                            {json::Value::number(p->first), json::Value::number(p->second)});
                      }));
  t.push_back(in_call("save_main_window_size", {{"width", &r::f64}, {"height", &r::f64}},
                      {N::state}, nothing, {}, [](const Call& c) {
                        return answer(save_main_window_size(c.state(), c.arg<double>(0),
                                                            c.arg<double>(1)));
                      }));
  t.push_back(in_call("show_theme_window", {}, {N::app}, nothing, {},
                      [](const Call& c) { return answer(show_theme_window(c.app())); }));
  t.push_back(in_call("hide_theme_window", {}, {N::app}, nothing, {},
                      [](const Call& c) { return answer(hide_theme_window(c.app())); }));
  t.push_back(in_call("show_settings_window", {}, {N::app}, nothing, {},
                      [](const Call& c) { return answer(show_settings_window(c.app())); }));
  t.push_back(in_call("hide_settings_window", {}, {N::app}, nothing, {},
                      [](const Call& c) { return answer(hide_settings_window(c.app())); }));

  // The folder picker answers when the user is done.
  t.push_back(CommandEntry{"pick_folder_zh",
                           {{"title", &r::text}, {"buttonLabel", &r::optional_text}},
                           {N::app},
                           Runs::as_task,
                           value,
                           {},
                           DeferredBody([](const Call& c, Reply reply) {
                             pick_folder_zh(c.services(), c.arg<std::string>(0), std::move(reply));
                           })});
  return t;
}

}  // namespace harbix::main
