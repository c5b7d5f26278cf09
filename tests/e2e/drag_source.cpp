// A tiny GTK drag source for the end-to-end rig: a window at a fixed place whose whole area
// drags the files named on the command line as text/uri-list. Prints "ready X Y W H" once
// mapped, "drag-begin" when the drag has started, "accepted" or "refused" each time the target
// under the pointer changes its answer (a release before any target accepted drops nothing),
// and "deleted" if a drop target ever asks it to delete the source (it must not).
#include <cstdio>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

std::vector<std::string> g_uris;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  std::vector<gchar*> uris;
  for (auto& u : g_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_data_delete(GtkWidget*, GdkDragContext*, gpointer) {
  std::printf("deleted\n");
  std::fflush(stdout);
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The target's answer reaches the source as the drag's selected action: watched for changes.
gboolean report_answer(gpointer data) {
  static GdkDragAction last = static_cast<GdkDragAction>(0);
  auto* context = static_cast<GdkDragContext*>(data);
  const GdkDragAction now = gdk_drag_context_get_selected_action(context);
  if (now != last) say(now ? "accepted" : "refused");
  last = now;
  return G_SOURCE_CONTINUE;
}

guint g_answer_timer = 0;

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  say("drag-begin");
  g_answer_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, 10, report_answer, g_object_ref(context),
                                      g_object_unref);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  if (g_answer_timer) g_source_remove(g_answer_timer);
  g_answer_timer = 0;
  std::printf("drag-end\n");
  std::fflush(stdout);
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(window),
              gtk_widget_get_allocated_height(window));
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    if (gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr)) {
      g_uris.emplace_back(uri);
      g_free(uri);
    }
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "harbix-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), 900, 300);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1,
                      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
  g_signal_connect(box, "drag-data-delete", G_CALLBACK(on_drag_data_delete), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
