// The native half of the bridge: requests from one view's content manager, framework operations
// checked against the permission list, program commands handed to the command handler, and
// every answer sent back through the main-thread queue.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/json/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/json/debug_escape.h"
#include "platform/internal_gtk.h"
#include "platform/permissions.h"

namespace harbix::platform {
namespace {

// Texts answered by the bridge itself.
constexpr const char* kForeignPage = "requests are accepted only from the program's own pages";
constexpr const char* kBadMessage = "malformed bridge message";
// Built once when the program starts, from kMaxBridgeBody, and answered whenever
// read_bridge_message marked the message too large.
const std::string kTooLarge = "bridge message too large: its arguments or bytes are over " +
                              std::to_string(kMaxBridgeBody) + " bytes";

// Quotes and escapes text as a JSON string literal, the form that every refusal and every string
// value takes in an answer.
std::string json_text(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

// value_json goes in as it is, so it must already be JSON text; the id is written back as a number
// so the page can match the answer to its request.
std::string answer_message(double id, bool ok, const std::string& value_json) {
  std::string m = "{\"kind\":\"answer\",\"id\":";
  m += json::format_f64(id);
  m += ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"value\":";
  m += value_json;
  m += "}";
  return m;
}

// The answer for request `id` of the page generation that asked; from any thread. The bridge
// answers each of its own refusals once, and a command's reply gives only its first answer.
std::function<void(bool, std::string)> make_responder(WindowGtk& window, double id) {
  // Only weak references and the generation at request time are captured: the responder may run
  // after the window or the app has gone, and then it does nothing.
  auto app = window.app();
  std::weak_ptr<GtkApp::Impl> weak_app = app;
  std::weak_ptr<WindowGtk> weak_window = window.weak_from_this();
  const unsigned generation = window.generation();
  return [weak_app, weak_window, generation, id](bool ok, std::string json_text) {
    auto app = weak_app.lock();
    if (!app) return;
    // The answer is always posted to the main-thread queue, and the window is looked up again
    // there, so any thread may call the responder.
    app->post([weak_window, generation, id, ok, text = std::move(json_text)] {
      auto w = weak_window.lock();
      // An answer to a page that has since been reloaded has nobody to go to.
      if (!w || w->generation() != generation) return;
      // An empty reply text is sent as null so that the answer stays valid JSON.
      w->post_to_page(answer_message(id, ok, text.empty() ? "null" : text));
    });
  };
}

// Returns the first of these keys, in this order, whose value is a string; it is empty when none
// is, and an empty path skips the path check.
std::string path_argument(const json::Value& args) {
  for (const char* key : {"path", "fromPath", "toPath", "oldPath", "newPath"}) {
    if (const json::Value* v = args.find(key); v && v->is_string()) return v->as_string();
  }
  return {};
}

// The name must match exactly, case included; any other name gives nothing.
std::optional<GdkWindowEdge> edge_named(std::string_view name) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"East", GDK_WINDOW_EDGE_EAST},
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"West", GDK_WINDOW_EDGE_WEST},
  };
  for (const auto& [n, e] : kEdges) {
    if (n == name) return e;
  }
  return std::nullopt;
}

// A granted framework operation: the value's JSON text, or the error text.
Result<std::string> run_operation(WindowGtk& window, GtkApp::Impl& app, std::string_view op,
                                  const json::Value& args) {
  // Only names that hold a dot arrive here, so "window.show" splits into group "window" and name
  // "show".
  const auto dot = op.find('.');
  const std::string_view group = op.substr(0, dot);
  const std::string_view name = op.substr(dot + 1);

  if (group == kFileSystemGroup) {
    const std::string path = path_argument(args);
    // The path check comes first, so a forbidden path is answered with its own text rather than
    // the not-supported one.
    if (!path.empty() && !file_system_path_allowed(path)) return fail(forbidden_path_text(path));
    return fail(not_supported_text(op));
  }
  if (op == "window.show") {
    // A window failure passes its error text through; success answers null.
    if (auto s = window.show(); !s) return std::move(s).take_error();
    return std::string("null");
  }
  if (op == "window.hide") {
    if (auto s = window.hide(); !s) return std::move(s).take_error();
    return std::string("null");
  }
  if (op == "window.start_dragging") {
    if (auto s = window.begin_move_drag(); !s) return std::move(s).take_error();
    return std::string("null");
  }
  if (op == "window.start_resize_dragging") {
    const json::Value* d = args.find("direction");
    // A missing direction, a direction that is not a string and an unknown name all end in the
    // same refusal.
    const auto edge = d && d->is_string() ? edge_named(d->as_string()) : std::nullopt;
    if (!edge) return fail("unknown resize direction");
    if (auto s = window.begin_resize_drag(*edge); !s) return std::move(s).take_error();
    return std::string("null");
  }
  if (op == "window.scale_factor") return std::to_string(window.scale_factor());
  if (op == "event.emit" || op == "event.emit_to") {
    const json::Value* event = args.find("event");
    if (!event || !event->is_string()) return fail("an event needs a name");
    const json::Value* payload = args.find("payload");
    // With no payload, the null payload is sent; a payload that is present, even JSON null, is
    // written again compactly.
    std::string payload_json = payload ? json::write_compact(*payload) : kNullPayload;
    if (op == "event.emit") {
      app.app->emit_all(event->as_string(), std::move(payload_json));
    } else {
      const json::Value* target = args.find("target");
      if (!target || !target->is_string()) return fail("an event needs a target window");
      app.app->emit_to(target->as_string(), event->as_string(), std::move(payload_json));
    }
    return std::string("null");
  }
  if (op == "event.listen" || op == "event.unlisten") {
    const json::Value* event = args.find("event");
    if (!event || !event->is_string()) return fail("an event needs a name");
    // The listen and unlisten operations differ only in the flag, which is recorded on this
    // window.
    window.page_listens(event->as_string(), op == "event.listen");
    return std::string("null");
  }
  if (op == "app.version") return json_text(app.options.version);
  if (op == "path.resolve_directory") {
    const json::Value* dir = args.find("directory");
    // Only "home" is resolved, to GLib's home folder; every other directory name is refused as not
    // supported.
    if (dir && dir->is_string() && dir->as_string() == "home") return json_text(g_get_home_dir());
    return fail(not_supported_text(op));
  }
  if (op == "path.join") {
    const json::Value* parts = args.find("paths");
    if (!parts || !parts->is_array()) return fail("path.join needs a list of paths");
    // Each part is appended with /=, so an absolute part replaces all the parts before it:
    // ["a","/b","c"] gives "/b/c". An empty list gives "".
    std::filesystem::path joined;
    for (const auto& p : parts->as_array()) {
      if (!p.is_string()) return fail("path.join needs a list of paths");
      joined /= p.as_string();
    }
    return json_text(joined.string());
  }
  if (op == "process.exit") {
    const json::Value* code = args.find("code");
    int value = 0;
    // A missing code or one that is not a number exits with 0; the cast truncates, so 2.9 gives 2.
    // The program's exit hook, when set, is used in place of exiting the app directly.
    if (code && code->is_number()) value = static_cast<int>(code->as_double());
    if (app.options.on_exit_request) {
      app.options.on_exit_request(value);
    } else {
      app.app->exit(value);
    }
    return std::string("null");
  }
  if (op == "process.restart") {
    // Restart exists only when the program gave a hook for it.
    if (!app.options.on_restart_request) return fail(not_supported_text(op));
    if (auto s = app.options.on_restart_request(); !s) return std::move(s).take_error();
    return std::string("null");
  }
  (void)name;
  return fail(not_supported_text(op));
}

// Messages that cannot be read, and those without an id, are dropped without a word, since there
// is no request to answer. Every later failure is refused through the responder, and the checks
// run in a fixed order: origin, command and bytes, Unicode, size, then arguments.
void handle_invoke(WindowGtk& window, Result<BridgeMessage> read) {
  auto app = window.app();
  if (!app) return;
  if (!read) return;
  BridgeMessage& message = read.value();
  if (!message.id) return;  // nobody to answer

  auto respond = make_responder(window, *message.id);
  auto reject = [&respond](std::string_view text) { respond(false, json_text(text)); };

  // The origin is checked first, so a foreign page learns nothing about whether its message was
  // well formed.
  if (!window.own_page()) return reject(kForeignPage);
  if (!message.cmd || message.malformed_bytes) return reject(kBadMessage);
  const std::string& cmd = *message.cmd;
  // Converted to UTF-8, such a name or text would be cut short at its lone surrogate and could
  // name another command ("get_zones\ud800" would run get_zones).
  if (message.ill_formed) return reject("Command " + cmd + " not found");
  if (message.too_large) return reject(kTooLarge);

  json::Value args = json::Value::object();
  if (message.args) {
    // Parsed strictly before anything runs: a malformed text or an out-of-range number is
    // refused here with the parser's text.
    auto parsed = json::parse_arguments(*message.args);
    if (!parsed) return reject(parsed.error());
    args = std::move(parsed).value();
  }

  // A dot marks a framework operation; a name without one is a program command.
  if (cmd.find('.') != std::string::npos) {
    // Every verdict other than allowed gets the same refusal text.
    if (check_operation(cmd, window.label(), true, app->options.granted_windows) !=
        Verdict::allowed) {
      return reject(not_allowed_text(cmd));
    }
    auto result = run_operation(window, *app, cmd, args);
    if (result) {
      respond(true, std::move(result).value());
    } else {
      reject(result.error());
    }
    return;
  }

  CommandRequest request;
  request.command = cmd;
  // read_bridge_message reads bytes only when no args text came, so the body is either the raw
  // bytes or the parsed arguments, never both.
  if (message.bytes) {
    request.body = std::move(*message.bytes);
  } else {
    request.body = std::move(args);
  }
  request.window_label = window.label();
  // The request gets a copy of the responder, so the handler may answer later and from any thread.
  request.respond = respond;
  // When there is no handler, or the handler answers false, the command is refused as not found.
  bool handled = false;
  if (app->handler) {
    try {
      handled = app->handler(std::move(request));
    } catch (const std::exception& e) {
      // The name is logged quoted and escaped, because it may hold a NUL or other control
      // characters.
      log::get("bridge")->error("command {} threw: {}",
                                json::debug_quoted(text::to_utf8_lossy(cmd)), e.what());
      return reject(std::string("command ") + cmd + " failed: " + e.what());
    }
  }
  if (!handled) reject("Command " + cmd + " not found");
}

// A message that cannot be read has an empty kind and matches no branch. A "ready" counts only
// from the program's own page, while the painting notices are taken from any page.
void on_message(WindowGtk* window, WebKitUserContentManager*, WebKitJavascriptResult* result) {
  auto message = read_bridge_message(webkit_javascript_result_get_js_value(result));
  const std::string kind = message ? message->kind : std::string();
  if (kind == "ready") {
    if (window->own_page()) window->page_ready();
  } else if (kind == "painted") {
    window->page_painted();
  } else if (kind == "whole") {
    window->page_whole();
  } else if (kind == "fresh-frame") {
    window->fresh_frame();
  } else if (kind == "invoke") {
    handle_invoke(*window, std::move(message));
  }
}

}  // namespace

// Connects to the signal detailed with the handler name, so only messages posted to that handler
// reach on_message. Registering the name with WebKit is what lets the page post to it.
void connect_bridge(WindowGtk& window, WebKitUserContentManager* content) {
  std::string signal = std::string("script-message-received::") + kMessageHandler;
  connect<&on_message>(content, signal.c_str(), &window);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
}

}  // namespace harbix::platform
