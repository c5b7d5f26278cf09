// Files dragged onto a window: paths come only from here, the page's DOM drop sees none.
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/text.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

// GTK sends drag-leave just before drag-drop; a leave waits this long for a drop to cancel it.
constexpr guint kLeaveDelayMs = 60;

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uri_list(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean deferred_leave_cb(gpointer data) {
  static_cast<WindowGtk*>(data)->fire_deferred_leave();
  return G_SOURCE_REMOVE;
}

}  // namespace

// GTK places drag coordinates with the toplevel's cached position, which is stale (relative to
// the window manager's frame) after the window was hidden and shown again. Correct them with
// its real origin on the screen.
std::pair<double, double> WindowGtk::drag_point(int x, int y) const {
  GdkWindow* top = m_window ? gtk_widget_get_window(m_window) : nullptr;
  if (!top) return {static_cast<double>(x), static_cast<double>(y)};
  int cached_x = 0, cached_y = 0, origin_x = 0, origin_y = 0;
  gdk_window_get_position(top, &cached_x, &cached_y);
  gdk_window_get_origin(top, &origin_x, &origin_y);
  return {static_cast<double>(x + cached_x - origin_x),
          static_cast<double>(y + cached_y - origin_y)};
}

void WindowGtk::reset_drag() {
  m_dragging = false;
  m_data_requested = false;
  m_drop_pending = false;
  m_drag_paths.reset();
}

void WindowGtk::emit_drop_event(const char* event, bool with_paths) {
  const DropPosition position{m_drag_position.first, m_drag_position.second};
  if (!with_paths)
    return send_event(event, json::write_compact(DragOverPayload{position}.to_json()));
  // A drop ends the drag (reset_drag follows): its paths go with the event.
  DropPayload drop;
  if (m_drag_paths) drop.paths = std::move(*m_drag_paths);
  drop.position = position;
  auto app = m_app.lock();
  if (!app) return;
  // Behind the events already on their way, as any event; but the filing waits for it, so it
  // does not wait for the spacing of the drag-overs' batches before it.
  app->post([weak = weak_from_this(), event = std::string(event),
             payload = json::write_compact(drop.to_json())] {
    if (auto w = weak.lock()) {
      w->queue_event(event, payload);
      w->flush_events();
    }
  });
}

gboolean WindowGtk::on_drag_motion(GdkDragContext* ctx, gint x, gint y, guint time) {
  if (!offers_uri_list(ctx)) {
    gdk_drag_status(ctx, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  if (m_leave_source) {  // back inside before the leave fired
    g_source_remove(m_leave_source);
    m_leave_source = 0;
  }
  m_dragging = true;
  m_drag_position = drag_point(x, y);
  if (!m_data_requested) {
    m_data_requested = true;
    gtk_drag_get_data(GTK_WIDGET(m_view), ctx, uri_list_atom(), time);
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  // The paths go with the drop alone: a drag-over follows every pointer motion, and the whole list
  // each time (a thousand paths and more) kept both processes busy through the drag.
  emit_drop_event(kEventDragOver, false);
  return TRUE;
}

void WindowGtk::on_drag_leave(GdkDragContext*, guint) {
  if (!m_dragging || m_leave_source) return;
  m_leave_source = g_timeout_add(kLeaveDelayMs, deferred_leave_cb, this);
}

void WindowGtk::fire_deferred_leave() {
  m_leave_source = 0;
  if (m_drop_pending) return;
  reset_drag();
  send_event(kEventDragLeave, kNullPayload);
}

gboolean WindowGtk::on_drag_drop(GdkDragContext* ctx, gint x, gint y, guint time) {
  if (m_leave_source) {
    g_source_remove(m_leave_source);
    m_leave_source = 0;
  }
  if (!offers_uri_list(ctx)) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    return TRUE;
  }
  m_drag_position = drag_point(x, y);
  if (m_drag_paths) {
    emit_drop_event(kEventDrop, true);
    reset_drag();
    // COPY, and never delete: the source keeps its file.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    return TRUE;
  }
  m_drop_pending = true;
  m_drop_time = time;
  if (!m_data_requested) {
    m_data_requested = true;
    gtk_drag_get_data(GTK_WIDGET(m_view), ctx, uri_list_atom(), time);
  }
  return TRUE;
}

void WindowGtk::on_drag_data(GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                             guint time) {
  std::vector<std::string> paths;
  if (data && gtk_selection_data_get_length(data) >= 0) {
    GStrvPtr uris(gtk_selection_data_get_uris(data));
    for (gchar** u = uris.get(); u && *u; ++u) {
      if (GCharPtr file{g_filename_from_uri(*u, nullptr, nullptr)}) {
        paths.push_back(text::to_utf8_lossy(file.get()));
      }
    }
  }
  m_drag_paths = std::move(paths);
  if (m_drop_pending) {
    emit_drop_event(kEventDrop, true);
    reset_drag();
    gtk_drag_finish(ctx, TRUE, FALSE, time ? time : m_drop_time);
  }
}

}  // namespace harbix::platform
