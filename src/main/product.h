// The product as the framework is told about it: the window table, the updater's settings and
// key, the default icon and the build's identity. The command runner and the tests make their
// headless windows from the same table.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "main/windows.h"
#include "platform/app.h"
#include "platform/app_context.h"
#include "platform/page_files.h"

namespace harbix::main::product {

// The windows made at start, in this order: the main panel shown, the others hidden.
std::vector<platform::WindowConfig> windows();

// The labels of the windows whose pages may call the granted framework operations.
std::vector<std::string> granted_windows();

// The windows that commands build again once the system has closed the configured ones.
platform::WindowConfig settings_window_rebuilt();
platform::WindowConfig theme_window_rebuilt();

// {"active", "dialog", "endpoints", "pubkey"}.
json::Value updater_settings();
// The updater's minisign public key in the text form the updater reads (Base64 of two lines).
std::string_view updater_public_key();

platform::DefaultIcon default_icon();

platform::AppContext app_context(std::span<const platform::PageFile> page_files);

}  // namespace harbix::main::product
