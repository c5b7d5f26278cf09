// The window, folder and link commands, and the settings window's two commands. Window
// operations go through the App seam; links and folders through the Opener.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "config/app_state.h"
#include "core/result.h"
#include "platform/app.h"

namespace harbix::main {

Status open_url(platform::Opener& opener, const std::string& url);
Status open_folder(platform::Opener& opener, const std::string& path);
Result<std::string> get_data_dir(const std::filesystem::path& data_dir);
std::optional<std::pair<double, double>> get_cursor_pos(platform::App& app,
                                                        const std::string& window_label);
Status save_main_window_size(config::AppState& state, double width, double height);
Status show_theme_window(platform::App& app);
Status hide_theme_window(platform::App& app);
Status show_settings_window(platform::App& app);
Status hide_settings_window(platform::App& app);

}  // namespace harbix::main
