// One program per data folder: the first start holds an abstract Unix socket named for the user
// and the folder (the kernel frees it with the process, so no stale lock survives a kill); a
// later start asks the holder to bring its main panel forward and ends.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <glib-unix.h>

#include "core/log.h"
#include "platform/internal_gtk.h"

namespace harbix::platform {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr int kAnswerWaitMs = 2000;

int g_listener = -1;
guint g_listen_source = 0;
std::function<void()> g_on_show;

std::string socket_name(const std::filesystem::path& data_folder) {
  std::error_code ec;
  auto folder = std::filesystem::weakly_canonical(std::filesystem::absolute(data_folder, ec), ec);
  if (ec) folder = data_folder;
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: the same name in every build
  for (unsigned char c : folder.string()) hash = (hash ^ c) * 0x100000001b3ull;
  char text[64];
  std::snprintf(text, sizeof text, "harbix-%u-%016llx", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(hash));
  return text;
}

socklen_t address_of(const std::string& name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Asks the holder to show its panel; true when it said so.
bool hand_over(const sockaddr_un& addr, socklen_t length) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 &&
      write(fd, kShow.data(), kShow.size()) == static_cast<ssize_t>(kShow.size())) {
    pollfd p{fd, POLLIN, 0};
    char answer[8] = {};
    shown = poll(&p, 1, kAnswerWaitMs) == 1 && read(fd, answer, sizeof answer) > 0;
  }
  close(fd);
  return shown;
}

gboolean on_connection(gint fd, GIOCondition, gpointer) {
  const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  // Only the same user's starts may bring the panel forward.
  ucred cred{};
  socklen_t len = sizeof cred;
  bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                   cred.uid == getuid();
  pollfd p{peer, POLLIN, 0};
  char request[16] = {};
  ssize_t got = 0;
  if (same_user && poll(&p, 1, 500) == 1) got = read(peer, request, sizeof request - 1);
  const bool show = got > 0 && std::string_view(request, static_cast<std::size_t>(got)) == kShow;
  if (show) (void)!write(peer, "ok\n", 3);
  close(peer);
  if (show && g_on_show) g_on_show();
  return G_SOURCE_CONTINUE;
}

}  // namespace

InstanceClaim claim_single_instance(const std::filesystem::path& data_folder) {
  const std::string name = socket_name(data_folder);
  sockaddr_un addr;
  const socklen_t length = address_of(name, addr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) == 0 && listen(fd, 8) == 0) {
      g_listener = fd;
      return InstanceClaim::first;
    }
    const int err = errno;
    close(fd);
    if (err != EADDRINUSE) {
      log::get("startup")->warn("single instance check unavailable: {}", std::strerror(err));
      break;
    }
    if (hand_over(addr, length)) return InstanceClaim::handed_over;
    // The holder went away meanwhile: try to hold the name ourselves once more.
  }
  return InstanceClaim::first;
}

void listen_for_later_starts(std::function<void()> on_show) {
  require_main_thread("listen_for_later_starts");
  if (g_listener < 0) return;
  g_on_show = std::move(on_show);
  g_listen_source = g_unix_fd_add(g_listener, G_IO_IN, on_connection, nullptr);
}

void release_single_instance() {
  require_main_thread("release_single_instance");
  if (g_listen_source) g_source_remove(g_listen_source);
  g_listen_source = 0;
  if (g_listener >= 0) close(g_listener);
  g_listener = -1;
}

}  // namespace harbix::platform
