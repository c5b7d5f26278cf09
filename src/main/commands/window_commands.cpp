/*
 * Desktop-facing commands: opening links and folders through the Opener, reporting the data folder
 * and the cursor position, storing the main window size, and showing or hiding the theme and
 * settings windows through App. An existing window is found by its label and reused; a missing one
 * is built from product's window configuration. The settings and main windows take turns: showing
 * settings hides main, and hiding settings shows main again on top.
 */
#include "main/commands/window_commands.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/system_error.h"
#include "core/text.h"
#include "main/commands/texts.h"
#include "main/product.h"
#include "main/windows.h"
#include "platform/window_effects.h"

namespace harbix::main {

namespace {

using windows::kMain;
using windows::kSettings;
using windows::kTheme;

// Handed on as C strings, such texts would reach the desktop cut at their NUL: another address
// or folder than the one asked for.
bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The show and focus outcomes are ignored; only a failed creation is reported.
Status show_or_build(platform::App& app, const platform::WindowConfig& config) {
  if (auto w = app.get_window(config.label)) {
    (void)w->show();
    (void)w->set_focus();
    return {};
  }
  auto made = app.create_window(config);
  if (!made) return std::move(made).take_error();
  return {};
}

}  // namespace

Status open_url(platform::Opener& opener, const std::string& url) {
  // A NUL is refused with the EINVAL system text under the link-failure prefix.
  if (holds_nul(url)) return fail(texts::kOpenUrlFailed, system_error_text(EINVAL));
  if (auto s = opener.open_url(url); !s) return fail(texts::kOpenUrlFailed, s.error());
  return {};
}

Status open_folder(platform::Opener& opener, const std::string& path) {
  // A NUL in the path is reported under the create-folder prefix, like a failed creation.
  if (holds_nul(path)) return fail(texts::kCreateFolderFailed, system_error_text(EINVAL));
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  // A failed status query counts as missing, so the path is then created; create_directories also
  // creates any missing parents.
  if (ec || !std::filesystem::exists(st)) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made) return fail(texts::kCreateFolderFailed, system_error_text(made.value()));
  }
  // A file is never launched: the folder that holds it is opened instead.
  std::string folder = path;
  // Example: an existing file "/a/b.txt" opens "/a", and a bare "b.txt" has an empty parent, which
  // becomes ".".
  if (!ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st)) {
    folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder.push_back('.');  // = "." trips a false -Wrestrict of GCC 12 at -O2
  }
  if (auto s = opener.open_folder(folder); !s) return fail(texts::kOpenFolderFailed, s.error());
  return {};
}

// Bytes that are not UTF-8 are converted lossily instead of failing, so this always succeeds.
Result<std::string> get_data_dir(const std::filesystem::path& data_dir) {
  return text::to_utf8_lossy(data_dir.string());
}

// Answers nullopt when no window has this label.
std::optional<std::pair<double, double>> get_cursor_pos(platform::App& app,
                                                        const std::string& window_label) {
  auto w = app.get_window(window_label);
  if (!w) return std::nullopt;
  return w->cursor_position();
}

Status save_main_window_size(config::AppState& state, double width, double height) {
  return state.update([&](config::AppConfig& c) { c.main_window_size = std::pair{width, height}; });
}

Status show_theme_window(platform::App& app) {
  return show_or_build(app, product::theme_window_rebuilt());
}

Status hide_theme_window(platform::App& app) {
  auto w = app.get_window(kTheme);
  if (!w) return {};
  return w->hide();
}

Status show_settings_window(platform::App& app) {
  // The main window is hidden first; its result is ignored.
  if (auto main = app.get_window(kMain)) (void)main->hide();
  if (auto w = app.get_window(kSettings)) {
    (void)w->show();
    (void)w->set_focus();
    (void)w->set_always_on_top(true);
    return {};
  }
  auto made = app.create_window(product::settings_window_rebuilt());
  // The window effects are applied only to a newly created window; a reused one keeps whatever it
  // has.
  if (made) platform::apply_window_effects(**made);
  if (!made) return std::move(made).take_error();
  return {};
}

Status hide_settings_window(platform::App& app) {
  if (auto w = app.get_window(kSettings)) {
    (void)w->set_always_on_top(false);
    // A failed hide returns before the main window is shown, so main stays hidden.
    if (auto hidden = w->hide(); !hidden) return hidden;
  }
  if (auto main = app.get_window(kMain)) {
    (void)main->show();
    (void)main->set_always_on_top(true);
  }
  return {};
}

}  // namespace harbix::main
