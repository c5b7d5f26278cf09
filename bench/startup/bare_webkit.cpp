// The floor of this stack: a bare GTK + WebKitGTK program with three transparent windows on an
// empty page, set up like ours (own content managers, one shared web process, no GPU). Prints
// the first paint of the first window relative to main().
//
//   bench_bare_webkit [PAGE BASE_URI]
//
// With PAGE (an HTML file) the first window shows it instead, loaded under BASE_URI: the static
// copy of the main panel (main_panel.html, the page's DOM and style sheet without its script).
#include <chrono>
#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

const auto g_started = std::chrono::steady_clock::now();
bool g_reported = false;

// The message is the zone list's rectangle in the window ("x y w h", CSS pixels), or empty on a
// page without one; the benchmark watches that part of the screen for dark frames.
void on_painted(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (g_reported) return;
  g_reported = true;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              g_started)
                        .count();
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* zones = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  if (zones && *zones) {
    std::fprintf(stderr, "first paint: %.1f ms after start; zones at %s\n", ms, zones);
  } else {
    std::fprintf(stderr, "first paint: %.1f ms after start\n", ms);
  }
  g_free(zones);
}

constexpr const char* kPainted =
    "requestAnimationFrame(()=>requestAnimationFrame(()=>{"
    "const z=document.querySelector('.zone-list'),r=z&&z.getBoundingClientRect();"
    "window.webkit.messageHandlers.painted.postMessage(r?[r.x,r.y,r.width,r.height].map(Math.round).join(' '):'')}))";

const std::string kPage =
    std::string(
        "<!doctype html><html style=\"background:transparent\"><body style=\"background:transparent\">"
        "<script>") +
    kPainted + "</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  gchar* copy = nullptr;
  if (argc == 3 && !g_file_get_contents(argv[1], &copy, nullptr, nullptr)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 500);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), 100 + i * 320, 100);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    gtk_widget_set_app_paintable(window, TRUE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (i == 0) {
      g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted),
                       nullptr);
      webkit_user_content_manager_register_script_message_handler(content, "painted");
      if (copy) {
        // The copy has no script of its own: the report comes from a user script.
        WebKitUserScript* script = webkit_user_script_new(kPainted,
                                                          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                          nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
      }
    }
    auto* view = WEBKIT_WEB_VIEW(first ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                                      "user-content-manager", content, "settings",
                                                      settings, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                      content, "settings", settings, nullptr));
    if (!first) first = view;
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (i == 0 && copy) {
      webkit_web_view_load_html(view, copy, argv[2]);
    } else {
      webkit_web_view_load_html(view, kPage.c_str(), "about:blank");
    }
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
