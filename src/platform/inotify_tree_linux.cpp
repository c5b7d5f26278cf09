#include "platform/inotify_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <utility>

#include "core/log.h"
#include "core/system_error.h"
#include "core/text.h"
#include "platform/watch_paths.h"

namespace harbix::platform {
namespace {

// Every folder of every tree gets the same mask: one instance holds one watch per folder, shared by
// the trees that watch it (and by the wait for a missing root at its parent).
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE |
                                        IN_ATTRIB | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF |
                                        IN_ONLYDIR | IN_EXCL_UNLINK;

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

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::int64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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

std::optional<WatchTable::Look> WatchTable::look(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return Look{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_dev),
              static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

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

namespace {

std::optional<InotifyTree::TimePoint> earliest(std::optional<InotifyTree::TimePoint> a,
                                               InotifyTree::TimePoint b) {
  return a && *a < b ? *a : b;
}

}  // namespace

bool InotifyTree::leaves_out(std::string_view folder_name) const {
  return m_rules.leaves_out_folder(folder_name);
}

void InotifyTree::file_found(const std::string& path) {
  if (m_rules.file_held_by(last_name(path))) m_control_files.insert(path);
}

namespace {

// Takes out of `paths` those within `dir` and answers them.
std::vector<std::string> take_within(std::set<std::string>& paths, const std::string& dir) {
  std::vector<std::string> taken;
  for (auto it = paths.lower_bound(dir);
       it != paths.end() && it->compare(0, dir.size(), dir) == 0;) {
    if (is_within(*it, dir)) {
      taken.push_back(*it);
      it = paths.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace

Status InotifyTree::add_root(const std::string& path, TreeChanges& out) {
  std::string root = without_trailing_slashes(path);
  if (auto status = add_tree(root, /*is_root=*/true, /*report_errors=*/false, out); !status)
    return status;
  Root added;
  added.identity = m_table.look(root, /*follow=*/true);
  added.path = std::move(root);
  m_roots.push_back(std::move(added));
  return {};
}

std::optional<std::string> InotifyTree::folder_of(int wd) const {
  if (auto it = m_dir_of_wd.find(wd); it != m_dir_of_wd.end()) return it->second;
  return std::nullopt;
}

std::optional<InotifyTree::TimePoint> InotifyTree::next_due() const {
  std::optional<TimePoint> next;
  for (const auto& away : m_moved_away) next = earliest(next, away.at + kMovePairWait);
  for (const auto& root : m_roots) {
    if (root.missing) next = earliest(next, root.look_at);
  }
  return next;
}

void InotifyTree::handle_due(TimePoint now, TreeChanges& out, bool unread) {
  if (!unread) flush_moved_away(now, /*all=*/false, out);
  for (auto& root : m_roots) {
    if (root.missing && now >= root.look_at) look_for(root, now, out);
  }
}

void InotifyTree::process(const InotifyEvent& event, TimePoint now, TreeChanges& out) {
  if (event.mask & IN_Q_OVERFLOW) {
    flush_moved_away(now, /*all=*/true, out);
    on_overflow(out);
    for (auto& root : m_roots) {
      if (root.missing) look_for(root, now, out);
    }
    return;
  }
  if (on_waiting_event(event, now, out)) return;
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
    if (Root* root = root_of_wd(event.wd)) {
      root_gone(*root, now, out);
      return;
    }
  }
  if (event.mask & IN_IGNORED) {
    forget(event.wd);
    return;
  }
  const auto dir = m_dir_of_wd.find(event.wd);
  // Nameless events are about the folder itself: only a root's matter (above).
  if (dir == m_dir_of_wd.end() || event.name.empty()) return;
  std::string path = join_path(dir->second, event.name);
  const bool is_dir = event.mask & IN_ISDIR;

  if (event.mask & IN_CREATE) {
    if (!is_dir) {
      file_found(path);
      out.emplace_back(FileCreated{std::move(path)});
    } else if (!leaves_out(event.name)) {
      on_new_folder(std::move(path), out);
    }
  } else if (event.mask & IN_MOVED_TO) {
    if (is_dir) {
      on_folder_moved_in(std::move(path), event.cookie, out);
    } else {
      file_found(path);
      out.emplace_back(FileMovedIn{std::move(path)});
    }
  } else if (event.mask & IN_MOVED_FROM) {
    if (is_dir) {
      m_moved_away.push_back(MovedAway{event.cookie, std::move(path), now});
    } else {
      file_gone(path);
      out.emplace_back(FileGone{std::move(path)});
    }
  } else if (event.mask & IN_CLOSE_WRITE) {
    out.emplace_back(FileClosed{std::move(path)});
  } else if (event.mask & IN_DELETE) {
    file_gone(path);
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
      if (!is_dir) {
        file_found(child);
        out.emplace_back(FileCreated{std::move(child)});
      } else if (!leaves_out(last_name(child))) {
        stack.push_back(std::move(child));
      }
    });
  }
}

// A folder renamed within the tree keeps its watches under the new name, and its files stay as
// they were; one renamed to a name that is left out is watched no more. One that comes from
// outside, or out of a folder that is left out, is watched with its subtree, and every file in it
// arrives now.
void InotifyTree::on_folder_moved_in(std::string path, std::uint32_t cookie, TreeChanges& out) {
  const bool left_out = leaves_out(last_name(path));
  const auto pair = std::find_if(m_moved_away.begin(), m_moved_away.end(),
                                 [&](const MovedAway& away) { return away.cookie == cookie; });
  if (pair != m_moved_away.end()) {
    const std::string old_path = std::move(pair->path);
    m_moved_away.erase(pair);
    if (m_wd_of_dir.count(old_path)) {
      if (left_out) {
        remove_subtree(old_path);
        out.emplace_back(SubtreeGone{old_path});
        return;
      }
      rename_subtree(old_path, path, out);
      out.emplace_back(WatchEvent{WatchEventKind::rename_to, {path}});
      return;
    }
  }
  if (left_out) return;
  if (auto status = add_tree(path, /*is_root=*/false, /*report_errors=*/true, out,
                             Arrivals{.files = true, .changed_since_ns = std::nullopt});
      !status) {
    return;
  }
  out.emplace_back(WatchEvent{WatchEventKind::rename_to, {path}});
}

void InotifyTree::on_overflow(TreeChanges& out) {
  logger()->warn("[watcher] 事件队列溢出，部分变化已丢失；重新扫描监听目录");
  out.emplace_back(std::in_place_type<WatchError>, "inotify event queue overflowed",
                   std::vector<std::string>{});
  for (const auto& root : m_roots) {
    if (root.missing) continue;
    // The control files are listed again with the folders.
    take_within(m_control_files, root.path);
    // Folders made while events were lost get their watches back; nothing already there is filed.
    [[maybe_unused]] auto status = add_tree(root.path, /*is_root=*/true, /*report_errors=*/true,
                                            out);
  }
}

// Watches `top` and every folder below it that is not left out, reporting no folder; the files
// found arrive as `arrivals` says. For a root, any failure to watch `top` fails; below it (and
// for folders moved in) only running out of watches does.
Status InotifyTree::add_tree(const std::string& top, bool is_root, bool report_errors,
                             TreeChanges& out, const Arrivals& arrivals) {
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
      if (is_dir) {
        if (!leaves_out(last_name(child))) stack.push_back(std::move(child));
        return;
      }
      file_found(child);
      if (!arrivals.files) return;
      if (arrivals.changed_since_ns) {
        const auto look = m_table.look(child, /*follow=*/false);
        if (!look || look->ctime_ns < *arrivals.changed_since_ns) return;
      }
      out.emplace_back(FileMovedIn{std::move(child)});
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
  for (const auto& control : take_within(m_control_files, from))
    m_control_files.insert(moved_path(control, from, to));
  out.emplace_back(SubtreeMoved{std::move(from), std::move(to)});
}

void InotifyTree::remove_subtree(const std::string& dir) {
  take_within(m_control_files, dir);
  for (auto it = m_wd_of_dir.lower_bound(dir);
       it != m_wd_of_dir.end() && it->first.compare(0, dir.size(), dir) == 0;) {
    if (is_within(it->first, dir)) {
      m_table.remove_watch(it->second);
      m_dir_of_wd.erase(it->second);
      it = m_wd_of_dir.erase(it);
    } else {
      ++it;
    }
  }
}

// The folders moved away whose other half did not come (all of them, after a lost queue) left
// the tree: stop watching them.
void InotifyTree::flush_moved_away(TimePoint now, bool all, TreeChanges& out) {
  for (auto it = m_moved_away.begin(); it != m_moved_away.end();) {
    if (!all && now < it->at + kMovePairWait) {
      ++it;
      continue;
    }
    std::string gone = std::move(it->path);
    it = m_moved_away.erase(it);
    remove_subtree(gone);
    out.emplace_back(SubtreeGone{std::move(gone)});
  }
}

void InotifyTree::forget(int wd) {
  auto it = m_dir_of_wd.find(wd);
  if (it == m_dir_of_wd.end()) return;
  if (auto back = m_wd_of_dir.find(it->second); back != m_wd_of_dir.end() && back->second == wd) {
    m_wd_of_dir.erase(back);
  }
  m_dir_of_wd.erase(it);
}

// ---- missing roots ------------------------------------------------------------------------------

InotifyTree::Root* InotifyTree::root_of_wd(int wd) {
  for (auto& root : m_roots) {
    if (root.missing) continue;
    const auto it = m_wd_of_dir.find(root.path);
    if (it != m_wd_of_dir.end() && it->second == wd) return &root;
  }
  return nullptr;
}

namespace {

// The name below `dir` on the way down to `path`.
std::string_view next_name_below(std::string_view path, std::string_view dir) {
  std::string_view rest = path.substr(dir.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

bool InotifyTree::on_waiting_event(const InotifyEvent& event, TimePoint now, TreeChanges& out) {
  bool waited = false;
  for (auto& root : m_roots) {
    if (!root.missing || root.waiting_wd < 0 || root.waiting_wd != event.wd) continue;
    waited = true;
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      // The parent went too: the kernel drops its watch (or has done so).
      if (event.mask & IN_IGNORED) root.waiting_wd = -1;
      look_for(root, now, out);
    } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) &&
               event.name == next_name_below(root.path, root.waiting_dir)) {
      look_for(root, now, out);
    }
  }
  // A parent that another root of this tree watches as its own folder has its events too.
  return waited && !m_dir_of_wd.count(event.wd);
}

void InotifyTree::root_gone(Root& root, TimePoint now, TreeChanges& out) {
  remove_subtree(root.path);
  std::erase_if(m_moved_away,
                [&](const MovedAway& away) { return is_within(away.path, root.path); });
  root.missing = true;
  root.gone_at_ns = realtime_ns();
  // What waited to be reported stays: its path no longer names a file, unless the folder is back
  // by then.
  out.emplace_back(WatchFolderState{root.path, false});
  look_for(root, now, out);
}

void InotifyTree::look_for(Root& root, TimePoint now, TreeChanges& out) {
  root.look_at = now + kMissingRootLook;
  // A few steps down at once, for parents made one right after another.
  for (int step = 0; step < 16; ++step) {
    const auto there = m_table.look(root.path, /*follow=*/true);
    if (there && there->is_dir) {
      Arrivals arrivals{.files = true, .changed_since_ns = std::nullopt};
      // The same folder back brings only what changed while it was away.
      if (root.identity && root.identity->device == there->device &&
          root.identity->inode == there->inode) {
        arrivals.changed_since_ns = root.gone_at_ns -
                                    std::chrono::nanoseconds(kReturnSlack).count();
      }
      TreeChanges found;
      [[maybe_unused]] auto status = add_tree(root.path, /*is_root=*/true, /*report_errors=*/true,
                                              found, arrivals);
      if (m_wd_of_dir.count(root.path)) {
        stop_waiting(root);
        root.missing = false;
        root.identity = there;
        out.emplace_back(WatchFolderState{root.path, true});
        for (auto& change : found) out.push_back(std::move(change));
        return;
      }
      remove_subtree(root.path);  // gone again meanwhile
    }
    std::string dir = parent_of(root.path);
    while (dir != "/") {
      const auto look = m_table.look(dir, /*follow=*/true);
      if (look && look->is_dir) break;
      dir = parent_of(dir);
    }
    if (root.waiting_wd < 0 || dir != root.waiting_dir) {
      stop_waiting(root);
      const int wd = m_table.add_watch(dir, /*follow=*/true);
      if (wd < 0) return;  // looked for again later
      root.waiting_wd = wd;
      root.waiting_dir = dir;
    }
    // The next folder down may have come between the look and the watch.
    const auto next = m_table.look(join_path(dir, next_name_below(root.path, dir)), true);
    if (!next || !next->is_dir) return;
  }
}

void InotifyTree::stop_waiting(Root& root) {
  const int wd = std::exchange(root.waiting_wd, -1);
  root.waiting_dir.clear();
  if (wd < 0 || m_dir_of_wd.count(wd)) return;
  for (const auto& other : m_roots) {
    if (other.waiting_wd == wd) return;
  }
  m_table.remove_watch(wd);
}

}  // namespace harbix::platform
