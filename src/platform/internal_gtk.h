// Shared between the GTK backend's files; not for use outside src/platform.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_gtk.h"

namespace harbix::platform {

inline constexpr const char* kScheme = "harbix";
inline constexpr const char* kOrigin = "harbix://localhost/";
inline constexpr const char* kMessageHandler = "harbix";

// Framework events the backend itself sends to a window.
inline constexpr const char* kEventResized = "window:resized";
inline constexpr const char* kEventDragOver = "file-drop:over";
inline constexpr const char* kEventDragLeave = "file-drop:leave";
inline constexpr const char* kEventDrop = "file-drop:drop";

class WindowGtk;

struct GtkApp::Impl : std::enable_shared_from_this<GtkApp::Impl> {
  GtkAppOptions options;
  GtkApp* app = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  std::map<std::string, std::shared_ptr<WindowGtk>, std::less<>> windows;
  int exit_code = 0;
  bool running = false;

  // The one main-thread queue: answers, events and run_on_main work, in the order made.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool drain_scheduled = false;

  void post(std::function<void()> fn);
  void drain();

  // Main thread only.
  void deliver_event(const std::string& label, const std::string& event,
                     const std::string& payload_json);
  std::shared_ptr<WindowGtk> find(std::string_view label);
  WebKitWebView* any_view();
  void forget(const std::string& label, const WindowGtk* which);
};

// One window with its web view and its own content manager.
class WindowGtk final : public Window, public std::enable_shared_from_this<WindowGtk> {
 public:
  WindowGtk(std::weak_ptr<GtkApp::Impl> app, WindowConfig config);
  ~WindowGtk() override;

  Status build(WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related,
               bool automation);

  const std::string& label() const override { return m_config.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_always_on_top(bool on_top) override;
  Status set_decorations(bool decorations) override;
  Status set_size(double width, double height) override;
  Result<bool> is_visible() override;
  std::optional<std::pair<double, double>> cursor_position() override;

  // The page side. Messages go out in call order.
  void post_to_page(const std::string& message_json);
  void queue_event(const std::string& event, const std::string& payload_json);
  // An event of the backend to this window only, through the main-thread queue.
  void send_event(const char* event, std::string payload_json);
  void page_ready();
  void page_painted();  // logs the first paint, for the start-up benchmark
  unsigned generation() const { return m_generation; }
  bool own_page() const;

  Status begin_move_drag();
  Status begin_resize_drag(GdkWindowEdge edge);
  int scale_factor() const;

  GtkWidget* widget() const { return m_window; }
  WebKitWebView* view() const { return m_view; }
  std::shared_ptr<GtkApp::Impl> app() const { return m_app.lock(); }

  // Signal handlers (window_gtk.cpp, drop_gtk.cpp).
  void on_destroyed();
  void on_load_committed();
  void on_button(GdkEventButton* event);
  void on_configure(int width, int height);
  gboolean on_drag_motion(GdkDragContext* ctx, int x, int y, guint time);
  void on_drag_leave(GdkDragContext* ctx, guint time);
  gboolean on_drag_drop(GdkDragContext* ctx, int x, int y, guint time);
  void on_drag_data(GdkDragContext* ctx, GtkSelectionData* data, guint time);
  void fire_deferred_leave();

 private:
  std::pair<double, double> drag_point(int x, int y) const;
  void emit_drop_event(const char* event, bool with_paths);
  void reset_drag();

  std::weak_ptr<GtkApp::Impl> m_app;
  WindowConfig m_config;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitUserContentManager* m_content = nullptr;

  bool m_ready = false;
  bool m_painted = false;
  unsigned m_generation = 0;
  std::vector<std::string> m_held;  // messages waiting for the page to say it is ready

  GdkEvent* m_last_press = nullptr;  // the press that a page's move or resize drag starts from
  int m_last_width = 0;
  int m_last_height = 0;

  // File drag state.
  bool m_dragging = false;
  bool m_data_requested = false;
  bool m_drop_pending = false;
  guint m_drop_time = 0;
  guint m_leave_source = 0;
  std::optional<std::vector<std::string>> m_drag_paths;
  std::pair<double, double> m_drag_position{0, 0};
};

// bridge_gtk.cpp
void connect_bridge(WindowGtk& window, WebKitUserContentManager* content);

// dialogs_gtk.cpp
gboolean handle_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer window);

}  // namespace harbix::platform
