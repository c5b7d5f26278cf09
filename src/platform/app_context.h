// The application context: the fixed description of the program that the framework needs
// before it opens a window. The program builds it once at start.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "platform/app.h"
#include "platform/page_files.h"
#include "platform/permissions.h"

namespace harbix::platform {

inline constexpr int kIconSide = 16;
using DefaultIcon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, row by row

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;         // created in this order when the loop is ready
  std::vector<std::string> granted_windows;  // labels whose pages may call framework operations
  std::span<const PageFile> page_files;
  DefaultIcon default_icon{};
};

}  // namespace harbix::platform
