// The texts the dispatcher and the commands kept with it answer.
#pragma once

#include <string_view>

namespace harbix::main::texts {

// Dispatcher (the framework's own wording).
inline constexpr std::string_view kUnknownCommand = "Command {} not found";
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";
inline constexpr std::string_view kInternalError = "internal error in command `{}`: {}";
inline constexpr std::string_view kUnknownException = "unknown exception";
inline constexpr std::string_view kEnding = "the program is ending";

// Themes and idle opacity.
inline constexpr std::string_view kOpacityLockFailed = "锁失败";
inline constexpr std::string_view kThemeNotFound = "主题不存在: ";
inline constexpr std::string_view kBuiltinThemeUndeletable = "内建主题不可删除";
inline constexpr std::string_view kPresetPrefix = "preset-";
inline constexpr std::string_view kUserThemePrefix = "user-";

// Watch tasks.
inline constexpr std::string_view kTaskNotFound = "任务不存在";

// Links and folders.
inline constexpr std::string_view kOpenUrlFailed = "打开链接失败: ";
inline constexpr std::string_view kCreateFolderFailed = "无法创建文件夹: ";
inline constexpr std::string_view kOpenFolderFailed = "打开文件夹失败: ";

// Folder picker.
inline constexpr std::string_view kPickerTaskFailed = "spawn_blocking 失败: ";

}  // namespace harbix::main::texts
