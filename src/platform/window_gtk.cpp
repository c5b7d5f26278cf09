#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "core/json/json.h"
#include "core/log.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

constexpr const char* kClosedText = "the window is closed";

WindowGtk* self(gpointer data) { return static_cast<WindowGtk*>(data); }

bool is_own_uri(const char* uri) {
  return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// Only our own pages load; links elsewhere and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) self(data)->on_load_committed();
}

gboolean on_button_event(GtkWidget*, GdkEventButton* event, gpointer data) {
  self(data)->on_button(event);
  return FALSE;  // the page still gets the click
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  self(data)->on_configure(event->width, event->height);
  return FALSE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  WindowGtk* w = self(data);
  auto app = w->app();
  if (app && app->options.on_close_request) return app->options.on_close_request(*w) ? TRUE : FALSE;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) { self(data)->on_destroyed(); }

gboolean cb_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                        gpointer data) {
  return self(data)->on_drag_motion(ctx, x, y, time);
}
void cb_drag_leave(GtkWidget*, GdkDragContext* ctx, guint time, gpointer data) {
  self(data)->on_drag_leave(ctx, time);
}
gboolean cb_drag_drop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time,
                      gpointer data) {
  return self(data)->on_drag_drop(ctx, x, y, time);
}
void cb_drag_data_received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel,
                           guint, guint time, gpointer data) {
  self(data)->on_drag_data(ctx, sel, time);
}

std::string label_script(const std::string& label) {
  std::string quoted;
  json::append_string(quoted, label);
  return "Object.defineProperty(window,'__HARBIX__',{value:Object.freeze({label:" + quoted +
         "}),configurable:false,writable:false});";
}

}  // namespace

WindowGtk::WindowGtk(std::weak_ptr<GtkApp::Impl> app, WindowConfig config)
    : m_app(std::move(app)), m_config(std::move(config)) {}

WindowGtk::~WindowGtk() {
  if (m_leave_source) g_source_remove(m_leave_source);
  if (m_last_press) gdk_event_free(m_last_press);
  if (m_content) g_object_unref(m_content);
}

Status WindowGtk::build(WebKitWebContext* context, WebKitSettings* settings,
                        WebKitWebView* related, bool automation) {
  const WindowConfig& c = m_config;
  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(m_window);
  gtk_window_set_title(win, c.title.c_str());
  gtk_window_set_decorated(win, c.decorations);
  gtk_window_set_keep_above(win, c.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, c.skip_taskbar);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, c.focus);
  const int width = static_cast<int>(c.width);
  const int height = static_cast<int>(c.height);
  gtk_window_set_default_size(win, width, height);
  if (c.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (c.position) {
    gtk_window_move(win, static_cast<int>(c.position->first), static_cast<int>(c.position->second));
  }
  GdkGeometry hints{};
  int mask = 0;
  if (c.min_size) {
    hints.min_width = static_cast<int>(c.min_size->first);
    hints.min_height = static_cast<int>(c.min_size->second);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (c.max_size) {
    hints.max_width = static_cast<int>(c.max_size->first);
    hints.max_height = static_cast<int>(c.max_size->second);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (!c.resizable) {
    // A fixed size: GTK would otherwise shrink a non-resizable window to its content's request.
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(win, c.resizable);

  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(m_window, rgba);
    gtk_widget_set_app_paintable(m_window, TRUE);
  }

  m_content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(
      m_content, webkit_user_script_new(label_script(c.label).c_str(),
                                        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                        nullptr));
  connect_bridge(*this, m_content);

  // Views share one web process through related-view; the first view fixes the context.
  GObject* view = related
      ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                           "user-content-manager", m_content, "settings",
                                           settings, "is-controlled-by-automation", automation,
                                           nullptr))
      : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", m_content, "settings",
                                           settings, "is-controlled-by-automation", automation,
                                           nullptr));
  m_view = WEBKIT_WEB_VIEW(view);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(handle_script_dialog), this);
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_event), this);
  g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_button_event), this);
  if (c.drag_drop) {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(cb_drag_motion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(cb_drag_leave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(cb_drag_drop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(cb_drag_data_received), this);
  }
  g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure_event), this);
  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(m_view, (std::string(kOrigin) + c.url).c_str());
  gtk_widget_show(GTK_WIDGET(m_view));
  if (c.visible) gtk_widget_show(m_window);
  return {};
}

void WindowGtk::on_destroyed() {
  m_window = nullptr;
  m_view = nullptr;
  m_ready = false;
  m_held.clear();
  if (auto app = m_app.lock()) app->forget(m_config.label, this);
}

Status WindowGtk::show() {
  if (!m_window) return fail(kClosedText);
  gtk_widget_show(m_window);
  return {};
}

Status WindowGtk::hide() {
  if (!m_window) return fail(kClosedText);
  gtk_widget_hide(m_window);
  return {};
}

Status WindowGtk::set_focus() {
  if (!m_window) return fail(kClosedText);
  gtk_window_present(GTK_WINDOW(m_window));
  return {};
}

Status WindowGtk::set_always_on_top(bool on_top) {
  if (!m_window) return fail(kClosedText);
  gtk_window_set_keep_above(GTK_WINDOW(m_window), on_top);
  return {};
}

Status WindowGtk::set_decorations(bool decorations) {
  if (!m_window) return fail(kClosedText);
  gtk_window_set_decorated(GTK_WINDOW(m_window), decorations);
  return {};
}

Status WindowGtk::set_size(double width, double height) {
  if (!m_window) return fail(kClosedText);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (!m_config.resizable) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_resize(GTK_WINDOW(m_window), w, h);
  return {};
}

Result<bool> WindowGtk::is_visible() {
  if (!m_window) return fail(kClosedText);
  return static_cast<bool>(gtk_widget_get_visible(m_window));
}

std::optional<std::pair<double, double>> WindowGtk::cursor_position() {
  if (!m_view) return std::nullopt;
  // During a file drag the pointer belongs to the drag; its last motion is the cursor.
  if (m_dragging) return m_drag_position;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_view));
  if (!gdk) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  double x = 0, y = 0;
  // GDK coordinates are already logical pixels, the page's CSS pixels.
  gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
  return std::pair{x, y};
}

int WindowGtk::scale_factor() const {
  return m_window ? gtk_widget_get_scale_factor(m_window) : 1;
}

bool WindowGtk::own_page() const {
  if (!m_view) return false;
  const char* uri = webkit_web_view_get_uri(m_view);
  return is_own_uri(uri);
}

void WindowGtk::on_load_committed() {
  ++m_generation;
  m_ready = false;
}

void WindowGtk::page_ready() {
  m_ready = true;
  auto held = std::move(m_held);
  m_held.clear();
  for (const auto& m : held) post_to_page(m);
}

void WindowGtk::page_painted() {
  if (m_painted) return;
  m_painted = true;
  auto app = m_app.lock();
  if (!app) return;
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            app->options.started)
                      .count();
  log::get("startup")->info("first paint of {}: {:.1f} ms after start", m_config.label, ms);
}

void WindowGtk::post_to_page(const std::string& message_json) {
  if (!m_view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(message_json.c_str()));
  // The message travels as an argument; it is never spliced into script text.
  webkit_web_view_call_async_javascript_function(
      m_view, "if (window.__harbix_receive) window.__harbix_receive(m);", -1,
      g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WindowGtk::queue_event(const std::string& event, const std::string& payload_json) {
  std::string message = "{\"kind\":\"event\",\"event\":";
  json::append_string(message, event);
  message += ",\"payload\":";
  message += payload_json.empty() ? "null" : payload_json;
  message += "}";
  if (m_ready) {
    post_to_page(message);
  } else {
    m_held.push_back(std::move(message));
  }
}

void WindowGtk::on_button(GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS) {
    if (m_last_press) gdk_event_free(m_last_press);
    m_last_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  } else if (event->type == GDK_BUTTON_RELEASE && m_last_press) {
    gdk_event_free(m_last_press);
    m_last_press = nullptr;
  }
}

Status WindowGtk::begin_move_drag() {
  if (!m_window) return fail(kClosedText);
  if (!m_last_press) return fail("no mouse button is held down");
  const auto& b = m_last_press->button;
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(b.button),
                             static_cast<gint>(b.x_root), static_cast<gint>(b.y_root), b.time);
  gdk_event_free(m_last_press);
  m_last_press = nullptr;
  return {};
}

Status WindowGtk::begin_resize_drag(GdkWindowEdge edge) {
  if (!m_window) return fail(kClosedText);
  if (!m_last_press) return fail("no mouse button is held down");
  const auto& b = m_last_press->button;
  gtk_window_begin_resize_drag(GTK_WINDOW(m_window), edge, static_cast<gint>(b.button),
                               static_cast<gint>(b.x_root), static_cast<gint>(b.y_root), b.time);
  gdk_event_free(m_last_press);
  m_last_press = nullptr;
  return {};
}

void WindowGtk::on_configure(int width, int height) {
  if (width == m_last_width && height == m_last_height) return;
  m_last_width = width;
  m_last_height = height;
  // The page expects physical pixels and divides by the scale factor itself.
  const int scale = scale_factor();
  json::Object o;
  o.push_back({"width", json::Value::unsigned_integer(static_cast<std::uint64_t>(width * scale)), {}});
  o.push_back({"height", json::Value::unsigned_integer(static_cast<std::uint64_t>(height * scale)), {}});
  send_event(kEventResized, json::write_compact(json::Value::object(std::move(o))));
}

void WindowGtk::send_event(const char* event, std::string payload_json) {
  auto app = m_app.lock();
  if (!app) return;
  app->post([weak = weak_from_this(), event = std::string(event),
             payload = std::move(payload_json)] {
    if (auto w = weak.lock()) w->queue_event(event, payload);
  });
}

}  // namespace harbix::platform
