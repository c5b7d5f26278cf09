// Launch at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/Harbix.desktop
// (else ~/.config/autostart/) that runs the executable with no arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.h"
#include "platform/app.h"

namespace harbix::platform {

// The autostart folder for the values of XDG_CONFIG_HOME and the home folder (null: unset);
// nothing when neither is an absolute path.
std::optional<std::filesystem::path> autostart_dir(const char* xdg_config_home, const char* home);
// The same of this process's environment and home folder (core/data_dir.h).
std::optional<std::filesystem::path> autostart_dir();

// The Exec value that runs `executable` with no arguments, quoted and escaped as the Desktop
// Entry Specification requires (quoting, field codes, then the string escapes), so no path can
// add an argument or a field code.
std::string desktop_exec_value(std::string_view executable);

// The whole desktop entry for `executable`.
std::string autostart_entry(std::string_view executable);

class XdgAutostart final : public Autostart {
 public:
  // The entry goes into `folder` (nothing: it cannot be enabled, and is never there) through
  // `fs`. It names the running executable as it is now (/proc/self/exe, read here once: after an
  // upgrade replaced the file, that link names the old, deleted one).
  XdgAutostart(std::optional<std::filesystem::path> folder, Fs& fs);
  // Names `executable`: the program gives the path it read at start, the one a restart starts.
  // An empty path cannot be enabled.
  XdgAutostart(std::optional<std::filesystem::path> folder, Fs& fs,
               std::filesystem::path executable)
      : m_folder(std::move(folder)), m_fs(fs), m_executable(std::move(executable)) {}

  // Writes the entry atomically, creating the folder; errors are the system's text.
  Status enable() override;
  // Removes the entry; no entry is no error.
  Status disable() override;

 private:
  std::optional<std::filesystem::path> m_folder;
  Fs& m_fs;
  std::filesystem::path m_executable;
};

}  // namespace harbix::platform
