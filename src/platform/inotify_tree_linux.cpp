#include "platform/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"
#include "core/text.h"
#include "platform/watch_paths.h"

namespace harbix::platform {
namespace {

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string max_user_watches_text() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::string value;
  if (!(in >> value)) value = "?";
  return value;
}

std::shared_ptr<spdlog::logger> logger() { return harbix::log::get("watcher"); }

// Which limit was reached and how to raise it; logged as well.
std::string explain_watch_limit(const std::string& path) {
  std::string why = "已达到系统的 inotify 监听数量上限 fs.inotify.max_user_watches（当前 " +
                    max_user_watches_text() +
                    "），可用 sysctl fs.inotify.max_user_watches=524288 调高";
  logger()->warn("[watcher] 无法监听 {}: {}", harbix::text::for_log(path), why);
  return why;
}

}  // namespace

// ---- the real table -----------------------------------------------------------------------------

int add_folder_watch(int inotify_fd, const std::string& dir, bool follow) {
  const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(),
                                     kFolderEvents | (follow ? 0 : IN_DONT_FOLLOW));
  return wd >= 0 ? wd : -errno;
}

int InotifyWatches::add_watch(const std::string& dir, bool follow) {
  return add_folder_watch(m_fd, dir, follow);
}

void InotifyWatches::remove_watch(int wd) { ::inotify_rm_watch(m_fd, wd); }

void InotifyWatches::list(const std::string& dir, bool follow,
                          const std::function<void(std::string path, bool is_dir)>& fn) {
  list_folder(dir, follow, fn);
}

void list_folder(const std::string& dir, bool follow,
                 const std::function<void(std::string path, bool is_dir)>& fn) {
  const int fd = ::open(dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return;
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR || type == DT_REG) fn(join_path(dir, name), type == DT_DIR);
  }
  ::closedir(stream);
}

// ---- the tree -----------------------------------------------------------------------------------

Status InotifyTree::add_root(const std::string& path, TreeChanges& out) {
  std::string root = without_trailing_slashes(path);
  if (auto status = add_tree(root, /*is_root=*/true, /*report_errors=*/false, out); !status)
    return status;
  m_roots.push_back(std::move(root));
  return {};
}

std::optional<std::string> InotifyTree::folder_of(int wd) const {
  if (auto it = m_dir_of_wd.find(wd); it != m_dir_of_wd.end()) return it->second;
  return std::nullopt;
}

std::optional<InotifyTree::TimePoint> InotifyTree::next_due() const {
  if (m_moved_away) return m_moved_away->at + kMovePairWait;
  return std::nullopt;
}

void InotifyTree::handle_due(TimePoint now, TreeChanges& out) {
  if (m_moved_away && now >= m_moved_away->at + kMovePairWait) flush_moved_away(out);
}

void InotifyTree::process(const InotifyEvent& event, TimePoint now, TreeChanges& out) {
  if (event.mask & IN_Q_OVERFLOW) {
    flush_moved_away(out);
    on_overflow(out);
    return;
  }
  if (m_moved_away && !((event.mask & IN_MOVED_TO) && event.cookie == m_moved_away->cookie)) {
    flush_moved_away(out);
  }
  if (event.mask & IN_IGNORED) {
    forget(event.wd);
    return;
  }
  const auto dir = m_dir_of_wd.find(event.wd);
  if (dir == m_dir_of_wd.end() || event.name.empty()) return;
  std::string path = join_path(dir->second, event.name);
  const bool is_dir = event.mask & IN_ISDIR;

  if (event.mask & IN_CREATE) {
    if (is_dir) {
      on_new_folder(std::move(path), out);
    } else {
      out.emplace_back(FileCreated{std::move(path)});
    }
  } else if (event.mask & IN_MOVED_TO) {
    if (is_dir) {
      on_folder_moved_in(std::move(path), event.cookie, out);
    } else {
      out.emplace_back(FileMovedIn{std::move(path)});
    }
  } else if (event.mask & IN_MOVED_FROM) {
    if (is_dir) {
      m_moved_away = MovedAway{event.cookie, std::move(path), now};
    } else {
      out.emplace_back(FileGone{std::move(path)});
    }
  } else if (event.mask & IN_CLOSE_WRITE) {
    out.emplace_back(FileClosed{std::move(path)});
  } else if (event.mask & IN_DELETE) {
    out.emplace_back(FileGone{std::move(path)});
  } else if ((event.mask & IN_ATTRIB) && !is_dir) {
    out.emplace_back(FileChanged{std::move(path)});
  }
}

// A new folder: watch it first, then look inside, so that nothing made in it between its
// creation and its watch is missed. Its files count as created.
void InotifyTree::on_new_folder(std::string top, TreeChanges& out) {
  std::vector<std::string> stack{std::move(top)};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    // Already watched means already looked into.
    if (!add_watch(dir, /*follow=*/false, /*report_errors=*/true, out).is_new) continue;
    out.emplace_back(WatchEvent{WatchEventKind::create, {dir}});
    m_table.list(dir, false, [&](std::string child, bool is_dir) {
      if (is_dir) {
        stack.push_back(std::move(child));
      } else {
        out.emplace_back(FileCreated{std::move(child)});
      }
    });
  }
}

// A folder renamed within the tree keeps its watches under the new name; one that comes from
// outside is watched with its subtree. Either way only the folder itself is reported: the files
// it brings along did not arrive now.
void InotifyTree::on_folder_moved_in(std::string path, std::uint32_t cookie, TreeChanges& out) {
  if (m_moved_away && m_moved_away->cookie == cookie) {
    const std::string old_path = std::move(m_moved_away->path);
    m_moved_away.reset();
    if (m_wd_of_dir.count(old_path)) {
      rename_subtree(old_path, path, out);
      out.emplace_back(WatchEvent{WatchEventKind::rename_to, {path}});
      return;
    }
  }
  if (auto status = add_tree(path, /*is_root=*/false, /*report_errors=*/true, out); !status) return;
  out.emplace_back(WatchEvent{WatchEventKind::rename_to, {path}});
}

void InotifyTree::on_overflow(TreeChanges& out) {
  logger()->warn("[watcher] 事件队列溢出，部分变化已丢失；重新扫描监听目录");
  out.emplace_back(std::in_place_type<WatchError>, "inotify event queue overflowed",
                   std::vector<std::string>{});
  for (const auto& root : m_roots) {
    // Folders made while events were lost get their watches back; nothing already there is filed.
    [[maybe_unused]] auto status = add_tree(root, /*is_root=*/true, /*report_errors=*/true, out);
  }
}

// Watches `top` and every folder below it, reporting no folder. For a root, any failure to watch
// `top` fails; below it (and for folders moved in) only running out of watches does.
Status InotifyTree::add_tree(const std::string& top, bool is_root, bool report_errors,
                             TreeChanges& out) {
  std::vector<std::string> stack{top};
  bool first = true;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    const bool follow = is_root && first;
    const WatchAdded added = add_watch(dir, follow, report_errors, out);
    first = false;
    if (added.error == ENOSPC) return fail(system_error_text(ENOSPC) + "；" + added.why);
    if (added.error != 0) {
      if (follow) return fail(system_error_text(added.error));
      continue;
    }
    m_table.list(dir, follow, [&](std::string child, bool is_dir) {
      if (is_dir) stack.push_back(std::move(child));
    });
  }
  return {};
}

// Folders that vanished or turned into links in the meantime fail quietly; other failures are
// logged (and, with `report_errors`, reported as a notification).
InotifyTree::WatchAdded InotifyTree::add_watch(const std::string& dir, bool follow,
                                               bool report_errors, TreeChanges& out) {
  const int wd = m_table.add_watch(dir, follow);
  if (wd < 0) {
    const int code = -wd;
    if (!follow && (code == ENOENT || code == ENOTDIR || code == ELOOP)) return {code};
    std::string text = system_error_text(code);
    std::string why;
    if (code == ENOSPC) {
      why = explain_watch_limit(dir);
    } else if (!follow) {
      logger()->warn("[watcher] 无法监听 {}: {}", harbix::text::for_log(dir), text);
    }
    if (report_errors) out.emplace_back(WatchError{std::move(text), {dir}});
    return {code, false, std::move(why)};
  }
  if (auto known = m_dir_of_wd.find(wd); known != m_dir_of_wd.end()) {
    if (known->second != dir) rename_subtree(known->second, dir, out);
    return {};
  }
  m_dir_of_wd.emplace(wd, dir);
  m_wd_of_dir[dir] = wd;
  return {0, true};
}

// Takes `from` by value: a caller may pass the map's own entry, which changes here.
void InotifyTree::rename_subtree(std::string from, std::string to, TreeChanges& out) {
  std::vector<std::pair<std::string, int>> moved;
  for (auto it = m_wd_of_dir.lower_bound(from);
       it != m_wd_of_dir.end() && it->first.compare(0, from.size(), from) == 0;) {
    if (is_within(it->first, from)) {
      moved.emplace_back(moved_path(it->first, from, to), it->second);
      it = m_wd_of_dir.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [path, wd] : moved) {
    m_dir_of_wd[wd] = path;
    m_wd_of_dir[path] = wd;
  }
  out.emplace_back(SubtreeMoved{std::move(from), std::move(to)});
}

// The folder that was moved away did not come back into the tree: stop watching it.
void InotifyTree::flush_moved_away(TreeChanges& out) {
  if (!m_moved_away) return;
  std::string gone = std::move(m_moved_away->path);
  m_moved_away.reset();
  for (auto it = m_wd_of_dir.lower_bound(gone);
       it != m_wd_of_dir.end() && it->first.compare(0, gone.size(), gone) == 0;) {
    if (is_within(it->first, gone)) {
      m_table.remove_watch(it->second);
      m_dir_of_wd.erase(it->second);
      it = m_wd_of_dir.erase(it);
    } else {
      ++it;
    }
  }
  out.emplace_back(SubtreeGone{std::move(gone)});
}

void InotifyTree::forget(int wd) {
  auto it = m_dir_of_wd.find(wd);
  if (it == m_dir_of_wd.end()) return;
  if (auto back = m_wd_of_dir.find(it->second); back != m_wd_of_dir.end() && back->second == wd) {
    m_wd_of_dir.erase(back);
  }
  m_dir_of_wd.erase(it);
}

}  // namespace harbix::platform
