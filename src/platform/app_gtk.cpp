/*
 * Implements the GTK and WebKit application backend. A private web context serves the bundled
 * pages through a custom URI scheme. Work from other threads reaches the main thread through a
 * queue that an idle source drains. Windows are kept by label in the Impl, which windows and
 * callbacks share. During start, hidden windows created while the first shown window has not yet
 * painted hold their page loads until it paints or a timer fires.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "core/json/json.h"
#include "core/log.h"
#include "harbix/build_config.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

gboolean drain_cb(gpointer data) {
  static_cast<GtkApp::Impl*>(data)->drain();
  // Each idle source runs once; post() adds a new source once drain() has cleared drain_scheduled.
  return G_SOURCE_REMOVE;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is served as the empty path.
  auto page = serve_page(impl->options.page_files, path ? path : "");
  if (!page) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, page.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // The body is moved to the heap so the GBytes can point at it without a copy. The free function
  // deletes the string when the last reference to the bytes goes, which may be after this callback
  // returns.
  auto* body = new std::string(std::move(page->body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(
      webkit_uri_scheme_response_new(stream.get(),
                                     static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(page->content_type).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

WebKitWebView* on_automation_view(GtkApp::Impl* impl, WebKitAutomationSession*) {
  // The driver's first browsing context is the main panel; every view is already under
  // automation, so the driver sees all windows as handles.
  if (auto first = impl->find(impl->options.automation_window)) return first->view();
  return impl->any_view();
}

void on_automation_started(GtkApp::Impl* impl, WebKitWebContext*,
                           WebKitAutomationSession* session) {
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), impl->options.product_name.c_str());
  webkit_application_info_set_version(info.get(), build::version_major, build::version_minor,
                                      build::version_patch);
  webkit_automation_session_set_application_info(session, info.get());
  // A new automation session replaces the old one. Handlers bound to this Impl on the previous
  // session are disconnected first, so that session no longer asks the Impl for views.
  if (impl->automation) disconnect_all(impl->automation.get(), impl);
  impl->automation = add_ref(session);
  connect<&on_automation_view>(session, "create-web-view", impl);
}

std::string storage_dir(const char* base) {
  // For a base of "/c", this gives "/c/harbix/webview".
  return (std::filesystem::path(base) / "harbix" / "webview").string();
}

}  // namespace

void tune_page_engine() {
  // The pages' scripts are short handlers over small lists, never hot for long enough for
  // JavaScriptCore's optimising tiers to pay off. Without them the web process holds about 6 MiB
  // less (their compilers' code and memory) and the start takes no longer; the baseline JIT
  // stays. A value the user has set wins.
  setenv("JSC_useDFGJIT", "0", 0);
}

Status init_gtk() {
  claim_main_thread();
  start_gpu_probe();
  // Only the X11 backend is allowed, so gtk_init_check fails when no X11 display can be opened,
  // even if another display server is running.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the X11 display");
  return {};
}

void GtkApp::Impl::post(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(fn));
  // The flag keeps at most one idle source pending. Posts that come before it runs only append to
  // the queue.
  if (!drain_scheduled) {
    drain_scheduled = true;
    // g_idle_add is safe from any thread and never runs the work inside the caller.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_cb, this, nullptr);
  }
}

void GtkApp::Impl::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex);
    // Swapping the queue out under the lock lets the batch run without the lock. A function that
    // calls post() again adds its work to the next batch, not to this one.
    batch.swap(queue);
    drain_scheduled = false;
  }
  for (auto& fn : batch) fn();
}

std::shared_ptr<WindowGtk> GtkApp::Impl::find(std::string_view label) {
  require_main_thread("GtkApp::find");
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

WebKitWebView* GtkApp::Impl::any_view() {
  require_main_thread("GtkApp::any_view");
  for (auto& [label, w] : windows) {
    // This answers the first window met that has a view, or null when none has one.
    if (w->view()) return w->view();
  }
  return nullptr;
}

namespace {

gboolean release_held_loads_cb(gpointer data) {
  auto* impl = static_cast<GtkApp::Impl*>(data);
  // The id is cleared before release_held_loads runs so that it does not g_source_remove the
  // source running now; returning G_SOURCE_REMOVE ends that source.
  impl->held_loads_timer = 0;
  impl->release_held_loads();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkApp::Impl::hold_load(const std::shared_ptr<WindowGtk>& window) {
  held_loads.push_back(window);
  // Only the first held window starts the limit timer. Later holds share it, so every held window
  // is released together, kHeldLoadsLimitMs after the first one was held.
  if (!held_loads_timer)
    held_loads_timer = g_timeout_add(kHeldLoadsLimitMs, release_held_loads_cb, this);
}

// From now on the shown page gets kWholeLimitMs more to draw its first data.
void GtkApp::Impl::first_frame_painted() {
  // Only the first painted frame counts; later calls do nothing.
  if (first_frame_seen) return;
  first_frame_seen = true;
  if (held_loads.empty()) {
    awaiting_first_frame = false;
    return;
  }
  // The pending limit timer is replaced by one that runs kWholeLimitMs from now.
  if (held_loads_timer) g_source_remove(held_loads_timer);
  held_loads_timer = g_timeout_add(kWholeLimitMs, release_held_loads_cb, this);
}

void GtkApp::Impl::release_held_loads() {
  awaiting_first_frame = false;
  first_frame_seen = true;
  if (held_loads_timer) {
    g_source_remove(held_loads_timer);
    held_loads_timer = 0;
  }
  // The list is taken before any page loads so that work during a load starts from an empty list.
  // Windows are held weakly, so one closed in the meantime is skipped.
  auto waiting = std::move(held_loads);
  held_loads.clear();
  for (const auto& w : waiting) {
    if (auto window = w.lock()) window->load_page();
  }
}

void GtkApp::Impl::forget(const std::string& label, const WindowGtk* which) {
  require_main_thread("GtkApp::forget");
  auto it = windows.find(label);
  // The entry is erased only when it is still this very window. A window closing after a newer
  // window took the same label leaves the newer one in place.
  if (it != windows.end() && it->second.get() == which) windows.erase(it);
}

void GtkApp::Impl::deliver_event(const std::string& label, const std::string& event,
                                 const std::string& payload_json) {
  require_main_thread("GtkApp::deliver_event");
  // An event for a label that no window holds is dropped.
  if (auto w = find(label)) w->queue_event(event, payload_json);
}

GtkApp::GtkApp(GtkAppOptions options) : m_impl(std::make_shared<Impl>()) {
  require_main_thread("GtkApp::GtkApp");
  m_impl->options = std::move(options);
  m_impl->app = this;

  // Stored site data goes under the data directory's "webview" folder, and the cache goes under
  // the user cache directory.
  const std::string storage = (m_impl->options.data_dir / "webview").string();
  auto data = adopt(webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                                    "base-cache-directory",
                                                    storage_dir(g_get_user_cache_dir()).c_str(),
                                                    nullptr));
  m_impl->context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = m_impl->context.get();
  // The context is ours alone and goes before the Impl (see the destructor).
  webkit_web_context_register_uri_scheme(context, kScheme, on_page_request, m_impl.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Registering the scheme as secure and CORS-enabled lets its pages count as a secure context and
  // take part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (m_impl->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    connect<&on_automation_started>(context, "automation-started", m_impl.get());
  }

  if (const auto& icon = m_impl->options.default_icon; !icon.empty()) {
    int side = 1;
    while (static_cast<std::size_t>(side * side * 4) < icon.size()) ++side;
    GBytesPtr pixels(g_bytes_new(icon.data(), icon.size()));
    auto pixbuf = adopt(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4));
    gtk_window_set_default_icon(pixbuf.get());
  }

  m_impl->settings = adopt(webkit_settings_new());
  WebKitSettings* settings = m_impl->settings.get();
  // With a GPU WebKit's own policy stays. Software GL costs the web process over 100 MB and a
  // core for every endless animation, so without one the views paint in software.
  m_impl->accelerated = choose_gpu().accelerated;
  if (!m_impl->accelerated) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
}

GtkApp::~GtkApp() {
  require_main_thread("GtkApp::~GtkApp");
  // Moving the map out first means this loop walks a local map that nothing else can change while
  // the widgets are destroyed.
  auto windows = std::move(m_impl->windows);
  for (auto& [label, w] : windows) {
    if (w->widget()) gtk_widget_destroy(w->widget());
  }
  windows.clear();
  // Handlers that carry the Impl as data are disconnected before the session and context are
  // released, so no signal reaches the Impl afterwards.
  if (m_impl->automation) disconnect_all(m_impl->automation.get(), m_impl.get());
  disconnect_all(m_impl->context.get(), m_impl.get());
  if (m_impl->held_loads_timer) g_source_remove(m_impl->held_loads_timer);
  m_impl->held_loads_timer = 0;
  m_impl->automation.reset();
  m_impl->settings.reset();
  m_impl->context.reset();
  // The Impl may outlive GtkApp, since windows share it, so its back pointer is cleared last.
  m_impl->app = nullptr;
}

void GtkApp::emit_all(std::string_view event, std::string payload_json) {
  m_impl->post(
      [impl = m_impl.get(), event = std::string(event), payload = std::move(payload_json)] {
        for (auto& [label, w] : impl->windows) w->queue_event(event, payload);
      });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  m_impl->post([impl = m_impl.get(), label = std::string(label), event = std::string(event),
                payload = std::move(payload_json)] { impl->deliver_event(label, event, payload); });
}

std::shared_ptr<Window> GtkApp::get_window(std::string_view label) { return m_impl->find(label); }

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  require_main_thread("GtkApp::create_window");
  if (m_impl->find(config.label)) {
    return fail("a window with the label `" + config.label + "` already exists");
  }
  auto window = std::make_shared<WindowGtk>(m_impl, config);
  // A hidden window holds its load only while the start still waits for the first shown window's
  // first frame. Example: a shown main window and then a hidden one leaves the hidden one held.
  const bool hold = !config.visible && m_impl->awaiting_first_frame;
  auto built = window->build(m_impl->context.get(), m_impl->settings.get(), m_impl->any_view(),
                             m_impl->options.automation, m_impl->options.service_base_url, hold,
                             m_impl->accelerated);
  // When building fails, the window is neither registered nor held.
  if (!built) return std::move(built).take_error();
  m_impl->windows.emplace(config.label, window);
  if (hold) m_impl->hold_load(window);
  // Only the first shown window of the start holds the others back; windows made later load
  // at once.
  if (config.visible && !m_impl->first_frame_seen) m_impl->awaiting_first_frame = true;
  return std::shared_ptr<Window>(window);
}

void GtkApp::run_on_main(std::function<void()> fn) { m_impl->post(std::move(fn)); }

void GtkApp::exit(int code) {
  m_impl->post([impl = m_impl.get(), code] {
    impl->exit_code = code;
    // While the loop runs, only the first exit quits it; later ones only change the code that
    // run() returns.
    if (impl->running) {
      impl->running = false;
      gtk_main_quit();
    }
  });
}

void GtkApp::set_command_handler(CommandHandler handler) {
  require_main_thread("GtkApp::set_command_handler");
  m_impl->handler = std::move(handler);
}

int GtkApp::run() {
  require_main_thread("GtkApp::run");
  m_impl->running = true;
  gtk_main();
  // run() answers the code stored by the last exit that ran on the main thread.
  return m_impl->exit_code;
}

}  // namespace harbix::platform
