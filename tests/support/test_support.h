// Helpers shared by the tests and the benchmarks: a real temporary folder, small file helpers and
// a file system that fails chosen calls (for the failures a root process cannot provoke).
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/fs.h"
#include "core/system_error.h"

namespace harbix::testing {

// How long "at once" may take in a test: the waits it is told apart from are 5 s or longer (a
// request's limit, a server that never answers), while a loaded 2-core machine running the
// sanitized build can take over a second to join a thread or abort a transfer.
inline constexpr std::chrono::milliseconds kPromptly{3000};

class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/harbix-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the folder's own permissions away.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Saves a new version of `path` as editors do: written beside it, then renamed over it (so the
// path names another file from then on).
inline void save_over(const std::string& path, const std::string& content) {
  const std::string beside = path + ".saving";
  write_file(beside, content);
  std::filesystem::rename(beside, path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in `folder`, sorted, "." and ".." left out.
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Sets an environment variable for the life of the object (each test runs in its own process).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
    else ::unsetenv(m_name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A tmpfs of its own, of `size` (mount's spelling: "256k", "64m"), in a temporary folder of
// /tmp: a second file system. Needs the right to mount.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& size)
      : m_mounted(::mount("tmpfs", m_dir.path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) ==
                  0) {}
  ~Tmpfs() {
    if (m_mounted) ::umount2(m_dir.path().c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return m_mounted; }
  std::string operator/(const std::string& name) const { return m_dir / name; }
  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
  bool m_mounted;
};

// A tmpfs of 256 KiB: a full disk for anything larger.
class TinyTmpfs : public Tmpfs {
 public:
  TinyTmpfs() : Tmpfs("256k") {}
};

// Fails the named calls with an errno while `when` (given the first path) holds, and runs
// actions just before or just after chosen calls (to make a race happen at one point).
class FaultFs : public ForwardingFs {
 public:
  FaultFs() : ForwardingFs(real_fs()) {}

  enum class Op {
    create_directories,
    rename_noreplace,
    rename_replace,
    exchange,
    copy_file,
    remove,
    read_file,
    append_file,
    replace_file,
    stat,
    lstat,
    sync_file_system,
    sync_file,
    start_write_back,
    name_staged,
    sync_folder,
  };
  using Action = std::function<void(const std::string& path)>;

  void fail(Op op, int error, std::function<bool(const std::string&)> when = {}) {
    std::lock_guard lock(m_mutex);
    m_faults[op] = {error, std::move(when)};
  }
  // `action` gets the call's first path; it must not call this file system.
  void before(Op op, Action action) {
    std::lock_guard lock(m_mutex);
    m_before[op] = std::move(action);
  }
  void after(Op op, Action action) {
    std::lock_guard lock(m_mutex);
    m_after[op] = std::move(action);
  }
  int calls(Op op) {
    std::lock_guard lock(m_mutex);
    return m_calls[op];
  }

  Status stat(const std::string& p, FileInfo& o) override {
    return call(Op::stat, p, [&] { return ForwardingFs::stat(p, o); });
  }
  Status lstat(const std::string& p, FileInfo& o) override {
    return call(Op::lstat, p, [&] { return ForwardingFs::lstat(p, o); });
  }
  Status create_directories(const std::string& p) override {
    return call(Op::create_directories, p, [&] { return ForwardingFs::create_directories(p); });
  }
  Status rename_noreplace(const std::string& f, const std::string& t) override {
    return call(Op::rename_noreplace, f, [&] { return ForwardingFs::rename_noreplace(f, t); });
  }
  Status rename_replace(const std::string& f, const std::string& t) override {
    return call(Op::rename_replace, f, [&] { return ForwardingFs::rename_replace(f, t); });
  }
  Status exchange(const std::string& a, const std::string& b) override {
    return call(Op::exchange, a, [&] { return ForwardingFs::exchange(a, b); });
  }
  Status copy_file(const std::string& f, const std::string& t, FileInfo* source) override {
    return call(Op::copy_file, f, [&] { return ForwardingFs::copy_file(f, t, source); });
  }
  // Counted and failed as copy_file: both copy a file.
  Status stage_copy(const std::string& f, const std::string& folder, StagedFile& out,
                    FileInfo* source) override {
    return call(Op::copy_file, f, [&] { return ForwardingFs::stage_copy(f, folder, out, source); });
  }
  // The path these are told apart by is what /proc shows for the staged file's descriptor: its
  // folder, then "/#inode (deleted)" for an unnamed file.
  Status sync_file_system(const StagedFile& file) override {
    return call(Op::sync_file_system, fd_path(file),
                [&] { return ForwardingFs::sync_file_system(file); });
  }
  Status sync_file(const StagedFile& file) override {
    return call(Op::sync_file, fd_path(file), [&] { return ForwardingFs::sync_file(file); });
  }
  Status start_write_back(const StagedFile& file) override {
    return call(Op::start_write_back, fd_path(file),
                [&] { return ForwardingFs::start_write_back(file); });
  }
  Status name_staged(StagedFile& file, const std::string& to) override {
    return call(Op::name_staged, to, [&] { return ForwardingFs::name_staged(file, to); });
  }
  Status sync_folder(const std::string& folder) override {
    return call(Op::sync_folder, folder, [&] { return ForwardingFs::sync_folder(folder); });
  }
  Status remove(const std::string& p, const FileInfo* unchanged) override {
    return call(Op::remove, p, [&] { return ForwardingFs::remove(p, unchanged); });
  }
  Status read_file(const std::string& p, std::string& o, std::uint64_t limit) override {
    return call(Op::read_file, p, [&] { return ForwardingFs::read_file(p, o, limit); });
  }
  Status append_file(const std::string& p, std::string_view d, AppendedAt* at,
                     bool unchanged) override {
    return call(Op::append_file, p, [&] { return ForwardingFs::append_file(p, d, at, unchanged); });
  }
  Status replace_file(const std::string& p, std::string_view d) override {
    return call(Op::replace_file, p, [&] { return ForwardingFs::replace_file(p, d); });
  }
  // Counted and failed as replace_file: both replace a file's content.
  Status replace_file_from(const std::string& p, int from, std::uint64_t offset,
                           std::uint64_t length) override {
    return call(Op::replace_file, p,
                [&] { return ForwardingFs::replace_file_from(p, from, offset, length); });
  }

 private:
  static std::string fd_path(const StagedFile& file) {
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd());
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : link;
  }

  struct Fault {
    int error = 0;
    std::function<bool(const std::string&)> when;
  };
  template <class F>
  Status call(Op op, const std::string& path, F&& forward) {
    Action before, after;
    {
      std::lock_guard lock(m_mutex);
      ++m_calls[op];
      const auto it = m_faults.find(op);
      if (it != m_faults.end() && (!it->second.when || it->second.when(path)))
        return errno_status(it->second.error);
      if (const auto b = m_before.find(op); b != m_before.end()) before = b->second;
      if (const auto a = m_after.find(op); a != m_after.end()) after = a->second;
    }
    if (before) before(path);
    Status done = forward();
    if (after) after(path);
    return done;
  }

  std::mutex m_mutex;
  std::map<Op, Fault> m_faults;
  std::map<Op, Action> m_before;
  std::map<Op, Action> m_after;
  std::map<Op, int> m_calls;
};

// The device of /dev/shm differs from that of /tmp (needed for the cross-file-system cases).
inline bool shm_is_other_device(const std::string& here = "/tmp") {
  struct stat a {};
  struct stat b {};
  return ::stat(here.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev;
}

}  // namespace harbix::testing
