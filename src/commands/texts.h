// The texts of move_files that reach the page.
#pragma once

#include <string_view>

namespace harbix::commands::texts {

// The target path goes between the open and close texts, and the system's error text follows.
inline constexpr std::string_view target_create_failed_open = "无法创建目标目录 '";
inline constexpr std::string_view target_create_failed_close = "': ";
// Names the 2 s of k_missing_wait; the two change together.
inline constexpr std::string_view file_missing = "文件不存在（已等待 2s，可能是微信临时文件被清理）";
inline constexpr std::string_view no_file_name = "无法获取文件名";
inline constexpr std::string_view create_folder_failed = "创建归档目录失败: ";
inline constexpr std::string_view copy_failed = "复制失败: ";
inline constexpr std::string_view remove_source_failed = "删除源文件失败: ";

}  // namespace harbix::commands::texts
