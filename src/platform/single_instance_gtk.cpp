// The owner's side of the data folder's channel on the GTK main loop: each later start of the
// same user that asks for the panel runs `on_show` (platform/instance_linux.h).
#include <glib-unix.h>

#include "platform/instance_linux.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

struct Listening {
  InstanceOwner* owner = nullptr;
  std::function<void()> on_show;
  guint source = 0;
};
Listening g_listening;

// One waiting start a call; the source is level-triggered, so the next one comes right after.
gboolean on_connection(gint, GIOCondition, gpointer) {
  if (g_listening.owner && g_listening.owner->answer_one() && g_listening.on_show) {
    g_listening.on_show();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void listen_for_later_starts(InstanceOwner& owner, std::function<void()> on_show) {
  require_main_thread("listen_for_later_starts");
  stop_listening_for_later_starts();
  if (owner.listener() < 0) return;
  g_listening.owner = &owner;
  g_listening.on_show = std::move(on_show);
  g_listening.source = g_unix_fd_add(owner.listener(), G_IO_IN, on_connection, nullptr);
}

void stop_listening_for_later_starts() {
  require_main_thread("stop_listening_for_later_starts");
  if (g_listening.source) g_source_remove(g_listening.source);
  g_listening = {};
}

}  // namespace harbix::platform
