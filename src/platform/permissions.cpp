/*
 * Holds the fixed table of framework operations that pages may call, each a group and a name, and
 * decides each call against it. check_operation refuses unless the page came from the program's
 * own scheme, its window label is among the granted ones and its dotted name is in the table. The
 * file-system scope answers no to every path. The text helpers build the messages a page receives
 * for each kind of refusal.
 */
#include "platform/permissions.h"

#include <algorithm>
#include <array>

namespace harbix::platform {
namespace {

// clang-format off
constexpr Operation kGranted[] = {
    // window (37)
    {"window", "activity_name"}, {"window", "scene_identifier"},
    {"window", "available_monitors"}, {"window", "current_monitor"},
    {"window", "primary_monitor"}, {"window", "monitor_from_point"},
    {"window", "cursor_position"}, {"window", "get_all_windows"},
    {"window", "inner_position"}, {"window", "inner_size"},
    {"window", "outer_position"}, {"window", "outer_size"},
    {"window", "scale_factor"}, {"window", "theme"}, {"window", "title"},
    {"window", "is_always_on_top"}, {"window", "is_closable"}, {"window", "is_decorated"},
    {"window", "is_enabled"}, {"window", "is_focused"}, {"window", "is_fullscreen"},
    {"window", "is_maximizable"}, {"window", "is_maximized"}, {"window", "is_minimizable"},
    {"window", "is_minimized"}, {"window", "is_resizable"}, {"window", "is_visible"},
    {"window", "close"}, {"window", "hide"}, {"window", "show"}, {"window", "set_focus"},
    {"window", "set_size"}, {"window", "set_always_on_top"}, {"window", "set_decorations"},
    {"window", "toggle_maximize_on_drag_region"}, {"window", "start_dragging"},
    {"window", "start_resize_dragging"},
    // webview (4)
    {"webview", "get_all_webviews"}, {"webview", "toggle_devtools"},
    {"webview", "webview_position"}, {"webview", "webview_size"},
    // event (4)
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    // app (8)
    {"app", "bundle_type"}, {"app", "identifier"}, {"app", "name"}, {"app", "version"},
    {"app", "framework_version"}, {"app", "supports_multiple_windows"},
    {"app", "register_listener"}, {"app", "remove_listener"},
    // path (8)
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"},
    {"path", "join"}, {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    // image (5)
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"},
    {"image", "size"},
    // resources (1)
    {"resources", "close"},
    // menu (22)
    {"menu", "new"}, {"menu", "create_default"}, {"menu", "append"}, {"menu", "prepend"},
    {"menu", "insert"}, {"menu", "items"}, {"menu", "get"}, {"menu", "remove"},
    {"menu", "remove_at"}, {"menu", "popup"}, {"menu", "text"}, {"menu", "set_text"},
    {"menu", "is_enabled"}, {"menu", "set_enabled"}, {"menu", "is_checked"},
    {"menu", "set_checked"}, {"menu", "set_accelerator"}, {"menu", "set_icon"},
    {"menu", "set_as_app_menu"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_app_menu"}, {"menu", "set_as_help_menu_for_app_menu"},
    // tray (12)
    {"tray", "new"}, {"tray", "get_by_id"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_icon_with_as_template"},
    {"tray", "set_menu"}, {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"}, {"tray", "set_title"}, {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    // dialog (3)
    {"dialog", "message"}, {"dialog", "open"}, {"dialog", "save"},
    // fs (13)
    {"fs", "copy_file"}, {"fs", "exists"}, {"fs", "mkdir"}, {"fs", "open"}, {"fs", "read_dir"},
    {"fs", "read_file"}, {"fs", "read_text_file"}, {"fs", "read_text_file_lines"},
    {"fs", "read_text_file_lines_next"}, {"fs", "remove"}, {"fs", "rename"}, {"fs", "write"},
    {"fs", "write_file"},
    // notification (16)
    {"notification", "notify"}, {"notification", "show"}, {"notification", "batch"},
    {"notification", "cancel"}, {"notification", "get_pending"}, {"notification", "get_active"},
    {"notification", "remove_active"}, {"notification", "is_permission_granted"},
    {"notification", "permission_state"}, {"notification", "check_permissions"},
    {"notification", "request_permission"}, {"notification", "create_channel"},
    {"notification", "delete_channel"}, {"notification", "list_channels"},
    {"notification", "register_action_types"}, {"notification", "register_listener"},
    // process (2)
    {"process", "exit"}, {"process", "restart"},
};
// clang-format on

}  // namespace

// A span over the static table, in table order and valid for the whole program.
std::span<const Operation> granted_operations() { return kGranted; }

// All four conditions must hold: own page, the window label among the granted labels, a dot in the
// name, and the pair in the table. An empty label list refuses every call.
Verdict check_operation(std::string_view operation, std::string_view window_label, bool own_page,
                        std::span<const std::string> granted_windows) {
  // The origin is checked first, so a foreign page is refused even an operation the table grants.
  if (!own_page) return Verdict::refused;
  if (std::find(granted_windows.begin(), granted_windows.end(), window_label) ==
      granted_windows.end()) {
    return Verdict::refused;
  }
  // Splits at the first dot: "window.hide" gives group "window" and name "hide". "a.b.c" gives
  // name "b.c", which matches nothing, since no granted name holds a dot.
  const auto dot = operation.find('.');
  if (dot == std::string_view::npos) return Verdict::refused;
  const auto group = operation.substr(0, dot);
  const auto name = operation.substr(dot + 1);
  // Linear scan; both parts must match exactly, letter case included.
  const bool granted = std::any_of(std::begin(kGranted), std::end(kGranted),
                                   [&](const Operation& op) {
                                     return op.group == group && op.name == name;
                                   });
  return granted ? Verdict::allowed : Verdict::refused;
}

// Ignores its argument and returns false for every path, the empty one included.
bool file_system_path_allowed(std::string_view /*path*/) { return false; }

// For "window.hide" this gives "Command window.hide not allowed by ACL".
std::string not_allowed_text(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

// For "/tmp/a" this gives "forbidden path: /tmp/a".
std::string forbidden_path_text(std::string_view path) {
  return "forbidden path: " + std::string(path);
}

// For "tray.new" this gives "tray.new is not supported".
std::string not_supported_text(std::string_view operation) {
  return std::string(operation) + " is not supported";
}

}  // namespace harbix::platform
