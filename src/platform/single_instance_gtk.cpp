// The owner's side of the data folder's channel on the GTK main loop: each later start of the
// same user that asks for the panel runs `on_show` (platform/instance_linux.h).
#include <glib-unix.h>

#include "platform/app_gtk.h"
#include "platform/instance_linux.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {

// One waiting start a call; the source is level-triggered, so the next one comes right after.
int LaterStarts::on_connection(int, unsigned, void* self) {
  auto* later = static_cast<LaterStarts*>(self);
  if (later->m_owner.answer_one() && later->m_on_show) later->m_on_show();
  return G_SOURCE_CONTINUE;
}

void LaterStarts::listen(std::function<void()> on_show) {
  require_main_thread("LaterStarts::listen");
  stop();
  if (m_owner.listener() < 0) return;
  m_on_show = std::move(on_show);
  m_source = g_unix_fd_add(
      m_owner.listener(), G_IO_IN,
      [](gint fd, GIOCondition condition, gpointer self) -> gboolean {
        return on_connection(fd, static_cast<unsigned>(condition), self);
      },
      this);
}

void LaterStarts::stop() {
  require_main_thread("LaterStarts::stop");
  if (m_source) g_source_remove(m_source);
  m_source = 0;
  m_on_show = nullptr;
}

}  // namespace harbix::platform
