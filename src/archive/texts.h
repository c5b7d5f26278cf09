// The texts of the archive module that reach the user.
#pragma once

#include <string_view>

namespace harbix::archive::texts {

inline constexpr std::string_view kReadLogFailed = "读日志失败: ";
inline constexpr std::string_view kEntryNotFound = "找不到该条记录";
inline constexpr std::string_view kAlreadyReverted = "已经撤销过了";
inline constexpr std::string_view kDedupNeedsNoUndo =
    "去重操作无需撤销：目标文件保留，源文件已是重复副本";
inline constexpr std::string_view kArchivedFileMissing = "归档目标文件不存在（可能被移动或删除）";
inline constexpr std::string_view kSourcePathTaken = "原路径已有同名文件，无法还原";
inline constexpr std::string_view kCreateSourceFolderFailed = "创建原目录失败: ";
inline constexpr std::string_view kRestoreCopyFailed = "还原复制失败: ";
inline constexpr std::string_view kRemoveArchivedFailed = "删除归档文件失败: ";
inline constexpr std::string_view kWriteBackFailed = "写回日志失败: ";
// After kReadLogFailed: the log is a link, a FIFO or the like, or another user's file.
inline constexpr std::string_view kLogNotRegular = "归档日志不是普通文件";
inline constexpr std::string_view kLogNotOwn = "归档日志不属于当前用户";

// Filing (move_files and the watch tasks).
inline constexpr std::string_view kNoFileName = "无法获取文件名";
inline constexpr std::string_view kCopyFailed = "复制失败: ";
inline constexpr std::string_view kRemoveSourceFailed = "删除源文件失败: ";
// After kCopyFailed (and kRestoreCopyFailed): the source was not the file copied or compared
// any more, and stays where it is.
inline constexpr std::string_view kSourceChangedWhileCopied = "源文件在复制期间被修改";
inline constexpr std::string_view kSourceChangedWhileCompared = "源文件在比较期间被修改";
inline constexpr std::string_view kUnknownName = "unknown";
// A file left where it was because the program is quitting.
inline constexpr std::string_view kCancelled = "程序正在退出，未归档";

// move_files.
inline constexpr std::string_view kTargetCreateFailedOpen = "无法创建目标目录 '";
inline constexpr std::string_view kTargetCreateFailedClose = "': ";
inline constexpr std::string_view kFileMissing =
    "文件不存在（已等待 2s，可能是微信临时文件被清理）";
inline constexpr std::string_view kCreateArchiveFolderFailed = "创建归档目录失败: ";

inline constexpr std::string_view kWechatLabel = "微信 · ";
inline constexpr std::string_view kQqLabel = "QQ · ";

}  // namespace harbix::archive::texts
