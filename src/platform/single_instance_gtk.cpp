// The owner's side of the data folder's channel on the GTK main loop: each later start of the
// same user that asks for the panel runs `on_show` (platform/instance_linux.h). Nothing here
// waits: a connection's request is read as it comes, from the connection's own source.
#include <glib-unix.h>

#include <algorithm>
#include <chrono>

#include "platform/app_gtk.h"
#include "platform/instance_linux.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {

int LaterStarts::on_listener(int, unsigned, void* self) {
  auto* later = static_cast<LaterStarts*>(self);
  for (const int fd : later->m_owner.accept_waiting(InstanceOwner::Clock::now())) {
    later->m_connections[fd] = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint fd, GIOCondition condition, gpointer self) -> gboolean {
          return on_connection(fd, static_cast<unsigned>(condition), self);
        },
        later);
  }
  later->arm_silence();
  return G_SOURCE_CONTINUE;
}

int LaterStarts::on_connection(int fd, unsigned, void* self) {
  auto* later = static_cast<LaterStarts*>(self);
  const auto request = later->m_owner.read_request(fd);
  if (request == InstanceOwner::Request::incomplete) return G_SOURCE_CONTINUE;
  // Closed by now: its source ends with this call.
  later->m_connections.erase(fd);
  later->arm_silence();
  if (request == InstanceOwner::Request::show && later->m_on_show) later->m_on_show();
  return G_SOURCE_REMOVE;
}

int LaterStarts::on_silence(void* self) {
  auto* later = static_cast<LaterStarts*>(self);
  later->m_silence = 0;
  later->forget(later->m_owner.drop_silent(InstanceOwner::Clock::now()));
  later->arm_silence();
  return G_SOURCE_REMOVE;
}

// The sources of connections the owner has closed.
void LaterStarts::forget(const std::vector<int>& connections) {
  for (const int fd : connections) {
    if (auto it = m_connections.find(fd); it != m_connections.end()) {
      g_source_remove(it->second);
      m_connections.erase(it);
    }
  }
}

// One timer, for the connection that falls silent first.
void LaterStarts::arm_silence() {
  if (m_silence) g_source_remove(m_silence);
  m_silence = 0;
  const auto next = m_owner.next_deadline();
  if (!next) return;
  const auto wait = std::max<std::chrono::milliseconds::rep>(
      0, std::chrono::ceil<std::chrono::milliseconds>(*next - InstanceOwner::Clock::now()).count());
  m_silence = g_timeout_add(static_cast<guint>(wait), on_silence, this);
}

void LaterStarts::listen(std::function<void()> on_show) {
  require_main_thread("LaterStarts::listen");
  stop();
  if (m_owner.listener() < 0) return;
  m_on_show = std::move(on_show);
  m_source = g_unix_fd_add(
      m_owner.listener(), G_IO_IN,
      [](gint fd, GIOCondition condition, gpointer self) -> gboolean {
        return on_listener(fd, static_cast<unsigned>(condition), self);
      },
      this);
}

void LaterStarts::stop() {
  require_main_thread("LaterStarts::stop");
  if (m_source) g_source_remove(m_source);
  m_source = 0;
  if (m_silence) g_source_remove(m_silence);
  m_silence = 0;
  forget(m_owner.drop_all());
  m_on_show = nullptr;
}

}  // namespace harbix::platform
