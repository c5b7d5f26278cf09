// Path text helpers shared by the watcher's pieces; paths are absolute, without trailing slashes.
#pragma once

#include <string>
#include <string_view>

namespace harbix::platform {

inline std::string join_path(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// `path` is `dir` itself or lies below it.
inline bool is_within(std::string_view path, std::string_view dir) {
  return path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// `path` (within `from`) under the name it has once `from` is called `to`.
inline std::string moved_path(const std::string& path, const std::string& from,
                              const std::string& to) {
  return to + path.substr(from.size());
}

}  // namespace harbix::platform
