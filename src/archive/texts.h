// The texts of the archive module that reach the user.
#pragma once

#include <string_view>

namespace harbix::archive::texts {

inline constexpr std::string_view read_log_failed = "读日志失败: ";
inline constexpr std::string_view entry_not_found = "找不到该条记录";
inline constexpr std::string_view already_reverted = "已经撤销过了";
inline constexpr std::string_view dedup_needs_no_undo =
    "去重操作无需撤销：目标文件保留，源文件已是重复副本";
inline constexpr std::string_view archived_file_missing = "归档目标文件不存在（可能被移动或删除）";
inline constexpr std::string_view source_path_taken = "原路径已有同名文件，无法还原";
inline constexpr std::string_view create_source_folder_failed = "创建原目录失败: ";
inline constexpr std::string_view restore_copy_failed = "还原复制失败: ";
inline constexpr std::string_view remove_archived_failed = "删除归档文件失败: ";
inline constexpr std::string_view write_back_failed = "写回日志失败: ";

// Filing (move_files and the watch tasks).
inline constexpr std::string_view no_file_name = "无法获取文件名";
inline constexpr std::string_view copy_failed = "复制失败: ";
inline constexpr std::string_view remove_source_failed = "删除源文件失败: ";
inline constexpr std::string_view unknown_name = "unknown";

// move_files.
inline constexpr std::string_view target_create_failed_open = "无法创建目标目录 '";
inline constexpr std::string_view target_create_failed_close = "': ";
inline constexpr std::string_view file_missing = "文件不存在（已等待 2s，可能是微信临时文件被清理）";
inline constexpr std::string_view create_archive_folder_failed = "创建归档目录失败: ";

inline constexpr std::string_view wechat_label = "微信 · ";
inline constexpr std::string_view qq_label = "QQ · ";

}  // namespace harbix::archive::texts
