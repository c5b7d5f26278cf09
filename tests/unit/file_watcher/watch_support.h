// Helpers for tests that watch real folders: a temporary folder, file writing, and waiting for a
// condition with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace harbix::testing {

namespace fs = std::filesystem;

// Long enough for a loaded machine; the waits end as soon as their condition holds.
inline constexpr std::chrono::seconds deadline{15};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "harbix-watch-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  const fs::path& path() const { return m_path; }
  fs::path operator/(const fs::path& rel) const { return m_path / rel; }

 private:
  fs::path m_path;
};

inline void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A value guarded by a mutex that tests wait on: change it with update(), wait with wait_for().
template <class T>
class Watched {
 public:
  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(m_mutex);
      change(m_value);
    }
    m_changed.notify_all();
  }

  // True when `pred(value)` held before the deadline.
  template <class P>
  bool wait_for(P&& pred, std::chrono::milliseconds within = deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, within, [&] { return pred(m_value); });
  }

  T snapshot() {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  T m_value{};
};

// Waits for a condition that nothing signals (the file system), checking it now and then.
template <class P>
bool eventually(P&& pred, std::chrono::milliseconds within = deadline) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace harbix::testing
