// The application seam: what the program needs of the desktop framework. The GTK backend
// implements it for the real program, the headless backend for tests and the command runner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <cstdint>
#include <variant>

#include "core/json/json.h"
#include "core/result.h"

namespace harbix::platform {

// Delivers an event (name, compact JSON payload) to every window. Thread-safe and never blocks:
// the event is queued for the main thread, so it may be called while a lock is held elsewhere.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
};

// The payload of an event that carries nothing.
inline constexpr const char* kNullPayload = "null";

// How a window is made. Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> position;  // none: the system places it
  std::optional<std::pair<double, double>> min_size;
  std::optional<std::pair<double, double>> max_size;
  bool resizable = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool focus = true;
  bool center = false;
  bool drag_drop = true;
};

// A window by label. Every operation runs on the main thread; failures carry the framework's text.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Status set_decorations(bool decorations) = 0;
  virtual Status set_size(double width, double height) = 0;
  virtual Result<bool> is_visible() = 0;
  // The cursor relative to the client area, in the page's CSS pixels; nothing when unknown.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
};

// One request of a page for a program command, as the bridge hands it to the dispatcher.
struct CommandRequest {
  std::string command;  // exactly as the page wrote it
  // The arguments: a parsed value in argument form (members ordered by key, last duplicate
  // kept), or a raw-bytes body.
  std::variant<json::Value, std::vector<std::uint8_t>> body;
  std::string window_label;  // the calling window
  // One-shot answer: ok -> resolve with `json_text`; !ok -> reject with `json_text` (a JSON
  // string holding the error text). Callable from any thread.
  std::function<void(bool ok, std::string json_text)> respond;
};

// The program's handler of all its commands. Returns false, without answering, for an unknown
// name; the bridge then answers "Command NAME not found".
using CommandHandler = std::function<bool(CommandRequest)>;

class App : public EventSink {
 public:
  // nullptr when no window has the label.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;
  // Runs `fn` on the main thread, after the current event; callable from any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // The program's commands (main thread); requests while none is set answer "Command … not
  // found". Nothing: the app holds no handler any more.
  virtual void set_command_handler(CommandHandler handler) = 0;
};

// Launch at login (the autostart plug-in's two operations).
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Hands addresses and folders to the desktop (GIO in the real program). Errors carry the
// system's text; the callers add their own prefixes.
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `url` with the system's handler for its scheme; never through a shell.
  virtual Status open_url(const std::string& url) = 0;
  // Opens `folder` (an existing folder) in the file manager; does not wait for it.
  virtual Status open_folder(const std::string& folder) = 0;
};

// The system's folder dialog. `pick_folder` returns at once (call it on the main thread); `done`
// is called exactly once, on the main thread, with the chosen folder or nothing when cancelled.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual void pick_folder(const std::string& title, std::shared_ptr<Window> owner,
                           std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace harbix::platform
