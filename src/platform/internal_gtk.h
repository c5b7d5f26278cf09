// Shared between the GTK backend's files; not for use outside src/platform.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <cstdint>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/app_gtk.h"
#include "platform/event_batch.h"
#include "platform/frame_refresh.h"
#include "platform/gpu.h"
#include "platform/gobject_gtk.h"
#include "platform/window_events.h"

namespace harbix::platform {

inline constexpr const char* kScheme = "harbix";
inline constexpr const char* kOrigin = "harbix://localhost/";
inline constexpr const char* kMessageHandler = "harbix";
inline constexpr guint kHeldLoadsLimitMs = 5000;
inline constexpr guint kWholeLimitMs = 1000;

class WindowGtk;

// HARBIX_GPU when set, else whether the display's GL renderer is hardware (gpu_probe_gtk.cpp).
// start_gpu_probe runs the probe before GTK opens the display (init_gtk calls it); choose_gpu
// takes its answer, once, before the first web view.
void start_gpu_probe();
GpuChoice choose_gpu();

// The edit and window actions of the application menu on one of the program's windows: "undo",
// "redo", "cut", "copy", "paste" and "select_all" run its page's editing commands, "minimize"
// iconifies it and "close" sends it a close request. False for any other name.
bool run_window_action(GtkWindow* window, std::string_view action);

using GdkEventPtr = Owned<GdkEvent, gdk_event_free>;
using JSCValuePtr = GObjectPtr<JSCValue>;

struct GtkApp::Impl : std::enable_shared_from_this<GtkApp::Impl> {
  GtkAppOptions options;
  CommandHandler handler;
  GtkApp* app = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitSettings> settings;
  GObjectPtr<WebKitAutomationSession> automation;
  // The views paint with the GPU: a translucent page needs none of the software painter's
  // workarounds then (frame_refresh.h, the page's `endlessAnimations`).
  bool accelerated = false;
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

  // The pages of windows made hidden while a shown window's page is still on its way to being
  // whole (its first frame with its first data drawn). All views share one web process, which
  // runs one page at a time: the shown page goes first, the hidden ones load once it says it is
  // whole, kWholeLimitMs after its first frame, when shown, or after kHeldLoadsLimitMs should no
  // frame ever come.
  std::vector<std::weak_ptr<WindowGtk>> held_loads;
  bool awaiting_first_frame = false;
  bool first_frame_seen = false;
  guint held_loads_timer = 0;
  void hold_load(const std::shared_ptr<WindowGtk>& window);
  void first_frame_painted();
  void release_held_loads();
};

// Events that come closer together than this reach a page as one batch (a burst of filings
// would otherwise cost the web process one script call each).
inline constexpr std::chrono::milliseconds kEventBatchSpacing{16};

// One window with its web view and its own content manager.
class WindowGtk final : public Window, public std::enable_shared_from_this<WindowGtk> {
 public:
  WindowGtk(std::weak_ptr<GtkApp::Impl> app, WindowConfig config);
  ~WindowGtk() override;

  // `service_base_url` is handed to the page with the label, before any of its scripts runs.
  // The page starts loading at once unless `hold_load`: then it waits for `load_page`.
  // `accelerated`: the view paints with the GPU, so a translucent page needs no fresh frames.
  Status build(WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related,
               bool automation, const std::string& service_base_url, bool hold_load,
               bool accelerated);

  const std::string& label() const override { return m_config.label; }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_always_on_top(bool on_top) override;
  Status set_decorations(bool decorations) override;
  Status set_size(double width, double height) override;
  Result<bool> is_visible() override;
  std::optional<std::pair<double, double>> cursor_position() override;

  // The page side. Messages go out in call order. An event reaches the page only while the page
  // listens to it (`page_listens`); events that come close together cross into the web process
  // as one batch, at most one batch per kEventBatchSpacing (a payload-less event right behind
  // the same one is left out: EventBatch), and anything else the page is sent takes the waiting
  // events along first.
  void post_to_page(const std::string& message_json);
  void queue_event(const std::string& event, const std::string& payload_json);
  void page_listens(const std::string& event, bool listening);
  void flush_events();
  // An event of the backend to this window only, through the main-thread queue.
  void send_event(const char* event, std::string payload_json);
  void page_ready();
  void page_painted();  // logs the first paint, for the start-up benchmark
  void page_whole();    // the page's first data is drawn too; logged as well
  void fresh_frame();   // the page wants its next change painted in a whole frame
  unsigned generation() const { return m_generation; }
  bool own_page() const;
  // Starts loading the page, once; a window built with `hold_load` waits for this.
  void load_page();

  Status begin_move_drag();
  Status begin_resize_drag(GdkWindowEdge edge);
  int scale_factor() const;

  GtkWidget* widget() const { return m_window; }
  WebKitWebView* view() const { return m_view; }
  std::shared_ptr<GtkApp::Impl> app() const { return m_app.lock(); }

  // Signal handlers (window_gtk.cpp, drop_gtk.cpp), connected with `this` as their data and
  // disconnected when the widgets or this object go.
  void on_destroyed();
  void on_load_changed(WebKitLoadEvent event);
  gboolean on_button(GdkEventButton* event);
  gboolean on_configure(GdkEventConfigure* event);
  gboolean on_delete(GdkEvent* event);
  gboolean on_key(GdkEventKey* event);
  gboolean on_drag_motion(GdkDragContext* ctx, gint x, gint y, guint time);
  void on_drag_leave(GdkDragContext* ctx, guint time);
  gboolean on_drag_drop(GdkDragContext* ctx, gint x, gint y, guint time);
  void on_drag_data(GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint info,
                    guint time);
  void fire_deferred_leave();
  gboolean on_view_draw(cairo_t* cr);
  void on_view_allocated(GdkRectangle* allocation);
  void run_frame_refresh();
  void restore_view_height();

 private:
  std::pair<double, double> drag_point(int x, int y) const;
  void emit_drop_event(const char* event, bool with_paths);
  void reset_drag();
  void disconnect_widgets();
  void arm_frame_refresh();
  void stop_frame_refresh();
  void drop_page_state();

  std::weak_ptr<GtkApp::Impl> m_app;
  WindowConfig m_config;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  GObjectPtr<WebKitUserContentManager> m_content;

  bool m_load_started = false;
  bool m_ready = false;
  bool m_painted = false;
  bool m_whole = false;
  bool m_software_glass = false;  // translucent and painted in software: frame_refresh.h
  unsigned m_generation = 0;
  // Events waiting for the page to say it is ready: their names and payloads.
  std::vector<std::pair<std::string, std::string>> m_held;
  std::set<std::string, std::less<>> m_listened;  // the events the page listens to
  EventBatch m_batch;                             // events on their way to the page
  guint m_batch_source = 0;
  std::chrono::steady_clock::time_point m_last_batch{};

  GdkEventPtr m_last_press;  // the press that a page's move or resize drag starts from
  int m_last_width = 0;
  int m_last_height = 0;
  // Sizes given by the program whose configure has not come yet (see on_configure).
  std::vector<std::pair<int, int>> m_asked_sizes;

  // File drag state.
  bool m_dragging = false;
  bool m_data_requested = false;
  bool m_drop_pending = false;
  guint m_drop_time = 0;
  guint m_leave_source = 0;
  std::optional<std::vector<std::string>> m_drag_paths;
  std::pair<double, double> m_drag_position{0, 0};

  // Fresh frames for a translucent page (platform/frame_refresh.h).
  FrameRefresh m_refresh;
  guint m_refresh_source = 0;
  FrameRefresh::TimePoint m_refresh_armed_for{};
  guint m_restore_source = 0;
};

// bridge_gtk.cpp
void connect_bridge(WindowGtk& window, WebKitUserContentManager* content);

// One message of a page as the bridge reads it (bridge_message_gtk.cpp). Texts keep their full
// length, NULs included.
//
// A raw-bytes body travels as Base64 text: WebKit hands a posted typed array over as an object
// with one property per byte, which costs it and the reader tens of microseconds a byte. The
// other forms are still read, after a check of their size.
inline constexpr std::size_t kMaxBridgeBody = 16 * 1024 * 1024;  // bytes of args text, or bytes
struct BridgeMessage {
  std::string kind;
  std::optional<double> id;
  std::optional<std::string> cmd;   // with U+FFFD for a lone surrogate, when `ill_formed`
  std::optional<std::string> args;  // the arguments' JSON text
  std::optional<std::vector<std::uint8_t>> bytes;  // a raw-bytes body, when there is no text
  bool malformed_bytes = false;                    // a bytes body that holds anything but bytes
  bool ill_formed = false;  // the name or the arguments' text is not valid Unicode
  bool too_large = false;   // the arguments' text or the bytes are over kMaxBridgeBody
};
Result<BridgeMessage> read_bridge_message(JSCValue* message);

// dialogs_gtk.cpp
gboolean handle_script_dialog(WindowGtk* window, WebKitWebView* view, WebKitScriptDialog* dialog);

}  // namespace harbix::platform
