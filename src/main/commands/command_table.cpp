// The table of the program's commands, in the order the pages' contract lists them.
#include "archive/archive_queries.h"
#include "archive/messenger_paths.h"
#include "archive/move_files.h"
#include "main/commands/folder_picker.h"
#include "main/commands/settings.h"
#include "main/commands/themes.h"
#include "main/commands/watch_tasks.h"
#include "main/commands/window_commands.h"
#include "main/dispatcher.h"
#include "main/events.h"
#include "telemetry/reports.h"
#include "updater/updater.h"

namespace harbix::main {

// Builds the list of command entries the dispatcher serves, one `command()` registration per page
// command, in the pages' contract order. Each registration's keys name the page arguments in the
// order of its body's parameters after the `Call`, and `command()` derives each argument's reader
// and the entry's `--dump-commands` description from those parameter types. A body either returns
// `Result<T>` and is answered at once, or takes a `Later<T>` and answers from another thread, as
// the folder picker and the updater do. A registration whose key count differs from its body's
// argument count makes `command()` throw `std::logic_error` while this table is built, so that
// mismatch shows up before any call.
std::vector<CommandEntry> command_table() {
  using N = Native;
  using config::ClassifyStrategy;
  using config::ConflictStrategy;
  using Text = std::string;
  using OptionalText = std::optional<std::string>;
  // Entries are appended in the order the pages' contract lists them; the vector is returned
  // whole, so this order is the table's order.
  std::vector<CommandEntry> t;

  // Settings and zones.
  t.push_back(command({.name = "get_settings", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return get_settings(c.state()); }));
  t.push_back(command({.name = "save_settings",
                       .keys = {"settings"},
                       .native = {N::state, N::app},
                       .events = {events::kTransparentModeChanged}},
                      [](const Call& c, const config::GeneralSettings& settings) {
                        // `Native` has only state, watcher, app and window, so a service reached
                        // through `c.services()`, such as autostart here, has no entry in
                        // `.native`.
                        return save_settings(c.state(), c.app(), c.services().autostart, settings);
                      }));
  t.push_back(command({.name = "get_zones", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return get_zones(c.state()); }));
  t.push_back(command({.name = "save_zones",
                       .keys = {"zones"},
                       .native = {N::state, N::app},
                       .events = {events::kZonesUpdated}},
                      [](const Call& c, std::vector<config::Zone> zones) {
                        // Argument slots are moved into the body, so a by-value parameter like
                        // `zones` takes the parsed list without a copy.
                        return save_zones(c.state(), c.app(), std::move(zones));
                      }));

  // Themes and idle opacity.
  t.push_back(command({.name = "list_themes", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return list_themes(c.state()); }));
  t.push_back(command({.name = "get_active_theme", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return get_active_theme(c.state()); }));
  // "id" is a required text argument: an absent key is answered with the missing-key error and the
  // body never runs.
  t.push_back(command({.name = "set_active_theme",
                       .keys = {"id"},
                       .native = {N::state, N::app},
                       .events = {events::kThemeChanged}},
                      [](const Call& c, const Text& id) {
                        return set_active_theme(c.state(), c.app(), id);
                      }));
  t.push_back(command({.name = "save_custom_theme",
                       .keys = {"theme"},
                       .native = {N::state, N::app},
                       .events = {events::kThemeChanged}},
                      [](const Call& c, config::Theme theme) {
                        return save_custom_theme(c.state(), c.app(), std::move(theme));
                      }));
  t.push_back(command({.name = "delete_custom_theme",
                       .keys = {"id"},
                       .native = {N::state, N::app},
                       .events = {events::kThemeChanged}},
                      [](const Call& c, const Text& id) {
                        return delete_custom_theme(c.state(), c.app(), id);
                      }));
  t.push_back(command({.name = "get_kivel_idle_opacity", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return get_kivel_idle_opacity(c.state()); }));
  // `.events` lists what the body may emit; it is copied into the entry as written.
  t.push_back(command({.name = "set_kivel_idle_opacity",
                       .keys = {"opacity"},
                       .native = {N::state, N::app},
                       .events = {events::kKivelOpacityChanged}},
                      [](const Call& c, float opacity) {
                        // The opacity is read as f32; a value that is not a number is answered as
                        // an argument error.
                        return set_kivel_idle_opacity(c.state(), c.app(), opacity);
                      }));

  // Watch tasks.
  t.push_back(command({.name = "get_watch_tasks", .keys = {}, .native = {N::state}},
                      [](const Call& c) { return get_watch_tasks(c.state()); }));
  t.push_back(command(
      {.name = "upsert_watch_task", .keys = {"task"}, .native = {N::app, N::watcher, N::state}},
      [](const Call& c, config::WatchTask task) {
        return upsert_watch_task(c.app(), c.watcher(), c.state(), std::move(task));
      }));
  // Keys pair with parameters by position: "taskId" fills `task_id` and "enabled" fills `enabled`.
  // Swapping the two keys would make "taskId" be read as a bool.
  t.push_back(command({.name = "toggle_watch_task",
                       .keys = {"taskId", "enabled"},
                       .native = {N::app, N::watcher, N::state}},
                      [](const Call& c, const Text& task_id, bool enabled) {
                        return toggle_watch_task(c.app(), c.watcher(), c.state(), task_id, enabled);
                      }));
  t.push_back(
      command({.name = "remove_watch_task", .keys = {"taskId"}, .native = {N::watcher, N::state}},
              [](const Call& c, const Text& task_id) {
                return remove_watch_task(c.watcher(), c.state(), task_id);
              }));

  // Filing and the archive.
  // The long file work runs as tasks: a missing file's wait or a copy across file systems must
  // not hold the windows.
  t.push_back(command({.name = "move_files",
                       .keys = {"files", "target", "strategy", "classify"},
                       .runs = Runs::as_task},
                      [](const Call& c, const std::vector<Text>& files, const Text& target,
                         std::optional<ConflictStrategy> strategy,
                         std::optional<ClassifyStrategy> classify) {
                        // `strategy` and `classify` are optional: an absent key, or a null value,
                        // reaches the body as `std::nullopt`.
                        return archive::move_files(c.services().archive, files, target, strategy,
                                                   classify);
                      }));
  // An absent or null "limit" reaches `get_archive_history` as `std::nullopt`.
  t.push_back(command({.name = "get_archive_history", .keys = {"limit"}},
                      [](const Call& c, std::optional<std::uint64_t> limit)
                          -> Result<std::vector<archive::ArchiveEntry>> {
                        return archive::get_archive_history(c.services().archive, limit);
                      }));
  t.push_back(command({.name = "get_archive_stats", .keys = {}},
                      [](const Call& c) -> Result<archive::ArchiveStats> {
                        return archive::get_archive_stats(c.services().archive);
                      }));
  t.push_back(command({.name = "get_today_watch_entries", .keys = {}},
                      [](const Call& c) -> Result<std::vector<archive::ArchiveEntry>> {
                        return archive::get_today_watch_entries(c.services().archive);
                      }));
  // Undoing moves files back, so it runs as a task like `move_files`.
  t.push_back(command({.name = "undo_archive", .keys = {"id"}, .runs = Runs::as_task},
                      [](const Call& c, const Text& id) {
                        return archive::undo_archive(c.services().archive, id);
                      }));
  t.push_back(command({.name = "detect_messenger_paths", .keys = {}},
                      [](const Call& c) -> Result<std::vector<archive::MessengerPath>> {
                        // The messenger folders are looked up under the home path held by the
                        // services.
                        return archive::detect_messenger_paths(c.services().home);
                      }));

  // Links, folders and windows.
  t.push_back(command({.name = "open_url", .keys = {"url"}}, [](const Call& c, const Text& url) {
    return open_url(c.services().opener, url);
  }));
  t.push_back(
      command({.name = "open_folder", .keys = {"path"}}, [](const Call& c, const Text& path) {
        return open_folder(c.services().opener, path);
      }));
  t.push_back(command({.name = "get_data_dir", .keys = {}},
                      [](const Call& c) { return get_data_dir(c.services().data_dir); }));
  // The position is taken for the window that sent the request. An answer of a pair becomes a
  // two-element JSON array, and an answer of nothing becomes null.
  t.push_back(command({.name = "get_cursor_pos", .keys = {}, .native = {N::window}},
                      [](const Call& c) -> Result<std::optional<std::pair<double, double>>> {
                        return get_cursor_pos(c.app(), c.window_label());
                      }));
  // Both sizes are required f64 arguments; if "width" fails, "height" is not read.
  t.push_back(
      command({.name = "save_main_window_size", .keys = {"width", "height"}, .native = {N::state}},
              [](const Call& c, double width, double height) {
                return save_main_window_size(c.state(), width, height);
              }));
  t.push_back(command({.name = "show_theme_window", .keys = {}, .native = {N::app}},
                      [](const Call& c) { return show_theme_window(c.app()); }));
  t.push_back(command({.name = "hide_theme_window", .keys = {}, .native = {N::app}},
                      [](const Call& c) { return hide_theme_window(c.app()); }));
  t.push_back(command({.name = "show_settings_window", .keys = {}, .native = {N::app}},
                      [](const Call& c) { return show_settings_window(c.app()); }));
  t.push_back(command({.name = "hide_settings_window", .keys = {}, .native = {N::app}},
                      [](const Call& c) { return hide_settings_window(c.app()); }));

  // The folder picker answers when the user is done.
  t.push_back(command({.name = "pick_folder_zh",
                       .keys = {"title", "buttonLabel"},
                       .native = {N::app},
                       .runs = Runs::as_task},
                      [](const Call& c, Later<std::optional<std::string>> answer, Text title,
                         const OptionalText& /*button_label*/) {
                        // The body returns at once, and `answer` is called once the user closes
                        // the picker. "buttonLabel" is still read even though it is ignored: an
                        // absent key or null passes, but any other non-text value is answered as
                        // an argument error.
                        pick_folder_zh(c.services(), std::move(title), std::move(answer));
                      }));

  // The updater and the funnel events: their network work runs on threads of its own.
  t.push_back(
      command({.name = "check_update", .keys = {}, .native = {N::app}, .runs = Runs::as_task},
              [](const Call& c, Later<updater::UpdateCheckResult> answer) {
                // The callback holds a copy of `answer`. Copies of a `Later` share one reply, so
                // only the first outcome reaches the page.
                c.services().updater.check_update(
                    [answer](Result<updater::UpdateCheckResult> r) { answer(r); });
              }));
  t.push_back(command({.name = "install_update",
                       .keys = {},
                       .native = {N::app},
                       .events = {events::kUpdateDownloadProgress, events::kUpdateReadyToInstall},
                       .runs = Runs::as_task},
                      [](const Call& c, Later<void> answer) {
                        // With `Later<void>`, success is answered as null and an error as its
                        // text.
                        c.services().updater.install_update([answer](Status s) { answer(s); });
                      }));
  t.push_back(command(
      {.name = "log_funnel_event", .keys = {"event"}, .native = {N::state}, .runs = Runs::as_task},
      [](const Call& c, const Text& event) {
        // Runs as a task; the event text is passed on along with the state, the service and the
        // client id from the services.
        return telemetry::log_funnel_event(c.state(), c.services().service, c.services().client_id,
                                           event);
      }));
  // A body's arguments are read only when its entry's `serve` is called, so building the table
  // reads no requests.
  return t;
}

}  // namespace harbix::main
