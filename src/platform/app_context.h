// The application context: the fixed description of the program that the framework needs
// before it opens a window. Built once at start from constants of the build.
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

struct PackageInfo {
  std::string product_name;
  std::string version;
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
  std::string authors;
  std::string description;
  std::string module_name;
};

inline constexpr int kIconSide = 16;
using DefaultIcon = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // RGBA, row by row

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;  // created in this order when the loop is ready
  json::Value updater_settings;       // {"active", "dialog", "endpoints", "pubkey"}
  PackageInfo package;
  std::span<const Operation> granted_operations;
  std::span<const PageFile> page_files;
  DefaultIcon default_icon{};
};

AppContext build_app_context(std::span<const PageFile> page_files);

// The updater's minisign public key in the text form the updater reads (Base64 of two lines).
std::string_view updater_public_key();

// The windows that commands build again once the system has closed the configured ones.
WindowConfig settings_window_rebuild_config();
WindowConfig theme_window_rebuild_config();

}  // namespace harbix::platform
