#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "core/json/json.h"
#include "core/log.h"
#include "harbix/build_config.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

constexpr const char* kClosedText = "the window is closed";

bool is_own_uri(const char* uri) {
  return uri && std::strncmp(uri, kOrigin, std::strlen(kOrigin)) == 0;
}

// Only our own pages load; links elsewhere and new windows are refused.
gboolean on_decide_policy(WindowGtk*, WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type) {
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

GtkWidget* on_create(WindowGtk*, WebKitWebView*, WebKitNavigationAction*) { return nullptr; }

gboolean event_batch_cb(gpointer data) {
  static_cast<WindowGtk*>(data)->flush_events();
  return G_SOURCE_REMOVE;
}

// Runs the page's receiver with `message_json`, passed as an argument, never spliced into
// script text.
void call_receiver(WebKitWebView* view, const std::string& message_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(message_json.c_str()));
  // WebKit only reads the arguments (it takes no reference): the floating value is ours to
  // release, or every message's text would stay in the heap for good.
  GVariantPtr arguments(g_variant_ref_sink(g_variant_builder_end(&args)));
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__harbix_receive) window.__harbix_receive(m);", -1, arguments.get(),
      nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean frame_refresh_cb(gpointer data) {
  static_cast<WindowGtk*>(data)->run_frame_refresh();
  return G_SOURCE_REMOVE;
}

gboolean restore_view_height_cb(gpointer data) {
  static_cast<WindowGtk*>(data)->restore_view_height();
  return G_SOURCE_REMOVE;
}

// window.__HARBIX__ = {label, serviceBaseUrl, endlessAnimations, helpQq, helpEmail}, fixed before
// the page's own scripts run; the help texts are the build's, shown until the settings answer.
// A translucent page painted in software gets a whole frame only a while after it stops
// repainting (frame_refresh.h): an endless animation over its glass would pile up into an
// opaque patch, so the page plays those once and takes the looks that survive that painter.
std::string document_start_script(const std::string& label, const std::string& service_base_url,
                                  bool software_glass) {
  std::string data = "{\"label\":";
  json::append_string(data, label);
  data += ",\"serviceBaseUrl\":";
  json::append_string(data, service_base_url);
  data += ",\"endlessAnimations\":";
  data += software_glass ? "false" : "true";
  data += ",\"helpQq\":";
  json::append_string(data, build::default_help_qq);
  data += ",\"helpEmail\":";
  json::append_string(data, build::default_help_email);
  data += "}";
  return "Object.defineProperty(window,'__HARBIX__',{value:Object.freeze(" + data +
         "),configurable:false,writable:false});";
}

}  // namespace

WindowGtk::WindowGtk(std::weak_ptr<GtkApp::Impl> app, WindowConfig config)
    : m_app(std::move(app)), m_config(std::move(config)) {}

WindowGtk::~WindowGtk() {
  if (m_leave_source) g_source_remove(m_leave_source);
  if (m_batch_source) g_source_remove(m_batch_source);
  stop_frame_refresh();
  disconnect_widgets();
  disconnect_all(m_content.get(), this);
}

void WindowGtk::disconnect_widgets() {
  disconnect_all(m_view, this);
  disconnect_all(m_window, this);
}

Status WindowGtk::build(WebKitWebContext* context, WebKitSettings* settings, WebKitWebView* related,
                        bool automation, const std::string& service_base_url, bool hold_load,
                        bool accelerated) {
  require_main_thread("Window::build");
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
  m_asked_sizes.emplace_back(width, height);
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

  const bool software_glass = c.transparent && !accelerated;
  m_software_glass = software_glass;
  m_content = adopt(webkit_user_content_manager_new());
  Owned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      document_start_script(c.label, service_base_url, software_glass).c_str(),
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr));
  webkit_user_content_manager_add_script(m_content.get(), script.get());
  connect_bridge(*this, m_content.get());

  // Views share one web process through related-view; the first view fixes the context.
  GObject* view = related
                      ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                           related, "user-content-manager",
                                                           m_content.get(), "settings", settings,
                                                           "is-controlled-by-automation",
                                                           automation, nullptr))
                      : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           context, "user-content-manager",
                                                           m_content.get(), "settings", settings,
                                                           "is-controlled-by-automation",
                                                           automation, nullptr));
  m_view = WEBKIT_WEB_VIEW(view);
  if (c.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(m_view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

  connect<&on_decide_policy>(m_view, "decide-policy", this);
  connect<&on_create>(m_view, "create", this);
  connect<&WindowGtk::on_load_changed>(m_view, "load-changed", this);
  connect<&handle_script_dialog>(m_view, "script-dialog", this);
  connect<&WindowGtk::on_button>(m_view, "button-press-event", this);
  connect<&WindowGtk::on_button>(m_view, "button-release-event", this);
  if (c.drag_drop) {
    connect<&WindowGtk::on_drag_motion>(m_view, "drag-motion", this);
    connect<&WindowGtk::on_drag_leave>(m_view, "drag-leave", this);
    connect<&WindowGtk::on_drag_drop>(m_view, "drag-drop", this);
    connect<&WindowGtk::on_drag_data>(m_view, "drag-data-received", this);
  }
  if (software_glass) {
    connect<&WindowGtk::on_view_draw>(m_view, "draw", this);
    connect<&WindowGtk::on_view_allocated>(m_view, "size-allocate", this);
  }
  connect<&WindowGtk::on_configure>(m_window, "configure-event", this);
  connect<&WindowGtk::on_delete>(m_window, "delete-event", this);
  connect<&WindowGtk::on_key>(m_window, "key-press-event", this);
  connect<&WindowGtk::on_destroyed>(m_window, "destroy", this);

  if (!hold_load) load_page();
  gtk_widget_show(GTK_WIDGET(m_view));
  if (c.visible) gtk_widget_show(m_window);
  return {};
}

void WindowGtk::load_page() {
  require_main_thread("Window::load_page");
  if (m_load_started || !m_view) return;
  m_load_started = true;
  webkit_web_view_load_uri(m_view, (std::string(kOrigin) + m_config.url).c_str());
}

gboolean WindowGtk::on_delete(GdkEvent*) {
  auto app = m_app.lock();
  if (app && app->options.on_close_request)
    return app->options.on_close_request(*this) ? TRUE : FALSE;
  return FALSE;
}

bool run_window_action(GtkWindow* window, std::string_view action) {
  static constexpr std::pair<std::string_view, const char*> kEditing[] = {
      {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
  };
  for (const auto& [name, command] : kEditing) {
    if (action != name) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) {
      webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(child), command);
    }
    return true;
  }
  if (action == "minimize") {
    gtk_window_iconify(window);
    return true;
  }
  if (action == "close") {
    gtk_window_close(window);  // a close request, as the window manager's would be
    return true;
  }
  return false;
}

// The edit and window items of the application menu, as accelerators of every window: no menu
// bar is drawn on these frameless windows.
gboolean WindowGtk::on_key(GdkEventKey* event) {
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  static constexpr struct {
    GdkModifierType mods;
    guint key;
    std::string_view action;
  } kKeys[] = {
      {GDK_CONTROL_MASK, GDK_KEY_z, "undo"},     {GDK_CONTROL_MASK, GDK_KEY_y, "redo"},
      {GDK_CONTROL_MASK, GDK_KEY_x, "cut"},      {GDK_CONTROL_MASK, GDK_KEY_c, "copy"},
      {GDK_CONTROL_MASK, GDK_KEY_v, "paste"},    {GDK_CONTROL_MASK, GDK_KEY_a, "select_all"},
      {GDK_CONTROL_MASK, GDK_KEY_m, "minimize"}, {GDK_MOD1_MASK, GDK_KEY_F4, "close"},
  };
  for (const auto& k : kKeys) {
    if (mods == k.mods && key == k.key) return run_window_action(GTK_WINDOW(m_window), k.action);
  }
  return FALSE;
}

void WindowGtk::on_destroyed() {
  stop_frame_refresh();
  disconnect_widgets();
  m_window = nullptr;
  m_view = nullptr;
  m_ready = false;
  m_held.clear();
  drop_page_state();
  if (auto app = m_app.lock()) app->forget(m_config.label, this);
}

Status WindowGtk::show() {
  require_main_thread("Window::show");
  if (!m_window) return fail(kClosedText);
  load_page();  // a window shown before its held page started gets it now
  gtk_widget_show(m_window);
  return {};
}

Status WindowGtk::hide() {
  require_main_thread("Window::hide");
  if (!m_window) return fail(kClosedText);
  gtk_widget_hide(m_window);
  return {};
}

Status WindowGtk::set_focus() {
  require_main_thread("Window::set_focus");
  if (!m_window) return fail(kClosedText);
  gtk_window_present(GTK_WINDOW(m_window));
  return {};
}

Status WindowGtk::set_always_on_top(bool on_top) {
  require_main_thread("Window::set_always_on_top");
  if (!m_window) return fail(kClosedText);
  gtk_window_set_keep_above(GTK_WINDOW(m_window), on_top);
  return {};
}

Status WindowGtk::set_decorations(bool decorations) {
  require_main_thread("Window::set_decorations");
  if (!m_window) return fail(kClosedText);
  gtk_window_set_decorated(GTK_WINDOW(m_window), decorations);
  return {};
}

Status WindowGtk::set_size(double width, double height) {
  require_main_thread("Window::set_size");
  if (!m_window) return fail(kClosedText);
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  if (!m_config.resizable) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE |
                                                              GDK_HINT_MAX_SIZE));
  }
  m_asked_sizes.emplace_back(w, h);
  gtk_window_resize(GTK_WINDOW(m_window), w, h);
  return {};
}

Result<bool> WindowGtk::is_visible() {
  require_main_thread("Window::is_visible");
  if (!m_window) return fail(kClosedText);
  return static_cast<bool>(gtk_widget_get_visible(m_window));
}

std::optional<std::pair<double, double>> WindowGtk::cursor_position() {
  require_main_thread("Window::cursor_position");
  if (!m_view) return std::nullopt;
  // The pointer itself, also during a file drag: the drag's own motions stop coming while the
  // source waits for the answer to the last one, so one that stops meanwhile would be left at an
  // earlier place. That last motion stands in only where the pointer cannot be read.
  const auto drag_motion = m_dragging ? std::optional(m_drag_position) : std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_view));
  if (!gdk) return drag_motion;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return drag_motion;
  double x = 0, y = 0;
  // GDK coordinates are already logical pixels, the page's CSS pixels.
  gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
  return std::pair{x, y};
}

int WindowGtk::scale_factor() const {
  require_main_thread("Window::scale_factor");
  return m_window ? gtk_widget_get_scale_factor(m_window) : 1;
}

bool WindowGtk::own_page() const {
  if (!m_view) return false;
  const char* uri = webkit_web_view_get_uri(m_view);
  return is_own_uri(uri);
}

void WindowGtk::on_load_changed(WebKitLoadEvent event) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  ++m_generation;
  m_ready = false;
  drop_page_state();
}

// What belonged to the page that is gone: its listening, and events still on their way to it.
void WindowGtk::drop_page_state() {
  m_listened.clear();
  m_batch.clear();
  if (m_batch_source) g_source_remove(m_batch_source);
  m_batch_source = 0;
}

void WindowGtk::page_ready() {
  require_main_thread("Window::page_ready");
  m_ready = true;
  if (auto app = m_app.lock()) {
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              app->options.started)
                        .count();
    log::get("startup")->info("page of {} ready: {:.1f} ms after start", m_config.label, ms);
  }
  // What came while the page loaded goes whole: the page says it is ready before its views have
  // told which events they listen to, though they listen in the same turn and so hear them.
  auto held = std::move(m_held);
  m_held.clear();
  for (const auto& [event, payload] : held) m_batch.add(event, payload);
  flush_events();
}

void WindowGtk::page_painted() {
  if (m_painted) return;
  m_painted = true;
  auto app = m_app.lock();
  if (!app) return;
  app->first_frame_painted();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            app->options.started)
                      .count();
  log::get("startup")->info("first paint of {}: {:.1f} ms after start", m_config.label, ms);
}

void WindowGtk::page_whole() {
  if (m_whole) return;
  page_painted();  // a page is whole only once its frames are painted
  m_whole = true;
  // Painted in software, the rows and the strip that just came were drawn over the empty card and
  // read darker until the view is next painted whole: that comes now, not once the page rests.
  fresh_frame();
  auto app = m_app.lock();
  if (!app) return;
  app->release_held_loads();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                            app->options.started)
                      .count();
  log::get("startup")->info("{} whole: {:.1f} ms after start", m_config.label, ms);
}

void WindowGtk::fresh_frame() {
  if (!m_software_glass || !m_painted || !m_view) return;
  m_refresh.request(std::chrono::steady_clock::now());
  arm_frame_refresh();
}

void WindowGtk::post_to_page(const std::string& message_json) {
  require_main_thread("Window::post_to_page");
  if (!m_view) return;
  flush_events();
  call_receiver(m_view, message_json);
}

void WindowGtk::queue_event(const std::string& event, const std::string& payload_json) {
  require_main_thread("Window::queue_event");
  if (m_ready && !m_listened.contains(event)) return;
  if (!m_ready) {
    m_held.emplace_back(event, payload_json);
    return;
  }
  if (!m_batch.add(event, payload_json)) return;
  if (m_batch_source) return;
  // The first event after a pause goes at once; later ones wait for the spacing.
  const auto since = std::chrono::steady_clock::now() - m_last_batch;
  const auto wait = since >= kEventBatchSpacing
                        ? std::chrono::milliseconds(0)
                        : std::chrono::ceil<std::chrono::milliseconds>(kEventBatchSpacing - since);
  m_batch_source = g_timeout_add(static_cast<guint>(wait.count()), event_batch_cb, this);
}

void WindowGtk::page_listens(const std::string& event, bool listening) {
  require_main_thread("Window::page_listens");
  if (listening) {
    m_listened.insert(event);
  } else {
    m_listened.erase(event);
  }
}

// One event goes as its message, several as an array of them. Batching is safe only because the
// page's bridge (web/src/bridge/core.js) still takes each event of an array on a task of its own,
// as if it had come alone: each change is made and shown on its own, and a batch saves the
// crossings into the web process and the payload-less repeats that EventBatch leaves out.
void WindowGtk::flush_events() {
  if (m_batch_source) g_source_remove(m_batch_source);
  m_batch_source = 0;
  if (m_batch.empty() || !m_view) {
    m_batch.clear();
    return;
  }
  m_last_batch = std::chrono::steady_clock::now();
  call_receiver(m_view, m_batch.take());
}

gboolean WindowGtk::on_button(GdkEventButton* event) {
  if (event->type == GDK_BUTTON_PRESS) {
    m_last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  } else if (event->type == GDK_BUTTON_RELEASE) {
    m_last_press.reset();
  }
  return FALSE;  // the page still gets the click
}

Status WindowGtk::begin_move_drag() {
  require_main_thread("Window::begin_move_drag");
  if (!m_window) return fail(kClosedText);
  if (!m_last_press) return fail("no mouse button is held down");
  const auto press = std::move(m_last_press);
  const auto& b = press->button;
  gtk_window_begin_move_drag(GTK_WINDOW(m_window), static_cast<gint>(b.button),
                             static_cast<gint>(b.x_root), static_cast<gint>(b.y_root), b.time);
  return {};
}

Status WindowGtk::begin_resize_drag(GdkWindowEdge edge) {
  require_main_thread("Window::begin_resize_drag");
  if (!m_window) return fail(kClosedText);
  if (!m_last_press) return fail("no mouse button is held down");
  const auto press = std::move(m_last_press);
  const auto& b = press->button;
  // Every size from here on is the user's, also one that the program once asked for.
  m_asked_sizes.clear();
  gtk_window_begin_resize_drag(GTK_WINDOW(m_window), edge, static_cast<gint>(b.button),
                               static_cast<gint>(b.x_root), static_cast<gint>(b.y_root), b.time);
  return {};
}

gboolean WindowGtk::on_configure(GdkEventConfigure* event) {
  const int width = event->width;
  const int height = event->height;
  if (width == m_last_width && height == m_last_height) return FALSE;
  m_last_width = width;
  m_last_height = height;
  // The sizes the program gave (the configured one, a stored one at start) are no resize: the
  // page would store them back, rounded, and a start would write the settings. They come in
  // the order given, and one that comes passes those given before it.
  const auto asked = std::find(m_asked_sizes.begin(), m_asked_sizes.end(),
                               std::pair{width, height});
  if (asked != m_asked_sizes.end()) {
    m_asked_sizes.erase(m_asked_sizes.begin(), asked + 1);
    return FALSE;
  }
  // The page expects physical pixels and divides by the scale factor itself.
  const int scale = scale_factor();
  const ResizedPayload size{static_cast<std::uint64_t>(width * scale),
                            static_cast<std::uint64_t>(height * scale)};
  send_event(kEventResized, json::write_compact(size.to_json()));
  return FALSE;
}

// Every draw of the view is a repaint of the page, or one of the refresh's own frames; the refresh
// decides which (frame_refresh.h). Until the page's first frame the view holds nothing to pile up
// on, and a new size would only hold up that frame.
gboolean WindowGtk::on_view_draw(cairo_t* cr) {
  if (!m_painted) return FALSE;
  GtkWidget* view = GTK_WIDGET(m_view);
  GdkRectangle clip{};
  const bool whole = !gdk_cairo_get_clip_rectangle(cr, &clip) ||
                     (clip.x <= 0 && clip.y <= 0 &&
                      clip.x + clip.width >= gtk_widget_get_allocated_width(view) &&
                      clip.y + clip.height >= gtk_widget_get_allocated_height(view));
  m_refresh.drew(whole, std::chrono::steady_clock::now());
  arm_frame_refresh();
  return FALSE;
}

// The view has its shrunk size: the height goes back after this frame's redraw.
void WindowGtk::on_view_allocated(GdkRectangle*) {
  if (m_refresh.wants_restore() && !m_restore_source) {
    m_restore_source = g_idle_add_full(G_PRIORITY_LOW, restore_view_height_cb, this, nullptr);
  }
}

void WindowGtk::run_frame_refresh() {
  m_refresh_source = 0;
  if (!m_view) return;
  switch (m_refresh.handle_due(std::chrono::steady_clock::now())) {
    case FrameRefresh::Action::shrink: {
      // Given to the view alone: its size request and so the window's size stay as they are.
      GtkAllocation shrunk{};
      gtk_widget_get_allocation(GTK_WIDGET(m_view), &shrunk);
      if (shrunk.height > 1) {
        shrunk.height -= 1;
        gtk_widget_size_allocate(GTK_WIDGET(m_view), &shrunk);
      }
      break;
    }
    case FrameRefresh::Action::restore: restore_view_height(); return;
    case FrameRefresh::Action::none: break;
  }
  arm_frame_refresh();
}

void WindowGtk::restore_view_height() {
  if (m_restore_source) g_source_remove(m_restore_source);
  m_restore_source = 0;
  if (!m_view) return;
  gtk_widget_queue_resize(GTK_WIDGET(m_view));  // the window allocates it whole again
  m_refresh.restored(std::chrono::steady_clock::now());
  arm_frame_refresh();
}

// One timer at the refresh's next due time; one set for earlier stays and re-arms when it fires.
void WindowGtk::arm_frame_refresh() {
  const auto due = m_refresh.due();
  if (!due) return;
  if (m_refresh_source) {
    if (m_refresh_armed_for <= *due) return;
    g_source_remove(m_refresh_source);
  }
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due -
                                                                 std::chrono::steady_clock::now());
  m_refresh_armed_for = *due;
  m_refresh_source = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
                                   frame_refresh_cb, this);
}

void WindowGtk::stop_frame_refresh() {
  if (m_refresh_source) g_source_remove(m_refresh_source);
  if (m_restore_source) g_source_remove(m_restore_source);
  m_refresh_source = 0;
  m_restore_source = 0;
}

void WindowGtk::send_event(const char* event, std::string payload_json) {
  auto app = m_app.lock();
  if (!app) return;
  app->post(
      [weak = weak_from_this(), event = std::string(event), payload = std::move(payload_json)] {
        if (auto w = weak.lock()) w->queue_event(event, payload);
      });
}

}  // namespace harbix::platform
