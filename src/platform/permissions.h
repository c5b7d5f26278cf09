// The list of framework operations that pages may call, and the pure check against it. The
// program's own commands are not on this list: every window may call each of them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace harbix::platform {

// A framework operation as the page names it: "GROUP.NAME" (e.g. "window.hide").
struct Operation {
  std::string_view group;
  std::string_view name;
};

// Every granted operation, in the groups' order. Each is granted to the program's windows (the
// labels the program names), for pages of our own page scheme only, with no scope of its own.
std::span<const Operation> granted_operations();

enum class Verdict {
  allowed,
  refused,  // not granted: "Command OP not allowed by ACL"
};

// `operation` is the page's full name ("window.hide"); `own_page` tells whether the calling page
// was served from our own page scheme; `granted_windows` are the labels the grants name.
Verdict check_operation(std::string_view operation, std::string_view window_label, bool own_page,
                        std::span<const std::string> granted_windows);

// The file-system group's scope allows no path at all.
inline constexpr std::string_view kFileSystemGroup = "fs";
bool file_system_path_allowed(std::string_view path);

// The page-facing texts of refusals.
std::string not_allowed_text(std::string_view operation);    // "Command OP not allowed by ACL"
std::string forbidden_path_text(std::string_view path);      // "forbidden path: PATH"
std::string not_supported_text(std::string_view operation);  // granted, but nothing serves it

}  // namespace harbix::platform
