// The watcher's own texts: answers of start_task, filing failures and log lines.
#pragma once

#include <string_view>

namespace harbix::watcher::texts {

inline constexpr std::string_view kWatchPathMissing = "监听目录不存在: ";
inline constexpr std::string_view kCreateWatcherFailed = "创建监听器失败: ";
inline constexpr std::string_view kRegisterPathFailed = "注册监听路径失败: ";

// The folder text of a watch task's filing; the other filing texts are the archive's.
inline constexpr std::string_view kCreateFolderFailed = "创建目录失败: ";

// spdlog formats: the path; the path and the failure.
inline constexpr std::string_view kLogFiled = "[watcher] 已归类: {}";
inline constexpr std::string_view kLogFailed = "[watcher] 归类失败 {}: {}";

// The watched folder itself went away (warning), and a folder of its name is watched again.
inline constexpr std::string_view kLogFolderGone = "[watcher] 监听目录不存在，等待它重新出现: {}";
inline constexpr std::string_view kLogFolderBack = "[watcher] 监听目录已恢复，继续监听: {}";

inline constexpr std::string_view kEventFileClassified = "file-classified";
// {"task_id", "message"}: the task's card message, kWatchPathMissing with the task's watch_path
// while its folder is missing, empty once it is back (or the task no longer runs).
inline constexpr std::string_view kEventWatchTaskStatus = "watch-task-status";

}  // namespace harbix::watcher::texts
