/*
 * Manages the XDG autostart entry of the program. autostart_dir finds the folder from
 * XDG_CONFIG_HOME or the home directory, and desktop_exec_value quotes the executable path for the
 * Exec key. autostart_entry builds the entry's text, which enable writes through Fs into the
 * folder the object was given; disable removes it.
 */
#include "platform/autostart_linux.h"

#include <cerrno>
#include <cstdlib>

#include "core/data_dir.h"
#include "core/system_error.h"
#include "harbix/build_config.h"

namespace harbix::platform {
namespace {

std::filesystem::path entry_file(const std::filesystem::path& dir) {
  return dir / (std::string(build::product_name) + ".desktop");
}

// The target of /proc/self/exe; an empty path on failure, which makes enable fail with ENOENT.
std::filesystem::path running_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

}  // namespace

XdgAutostart::XdgAutostart(std::optional<std::filesystem::path> folder, Fs& fs)
    : XdgAutostart(std::move(folder), fs, running_executable()) {}

// Only absolute values count, so a relative or empty XDG_CONFIG_HOME falls back to the home
// folder: with xdg unset and home "/home/u" the answer is /home/u/.config/autostart.
std::optional<std::filesystem::path> autostart_dir(const char* xdg, const char* home) {
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "autostart";
  if (home && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
  return std::nullopt;
}

std::optional<std::filesystem::path> autostart_dir() {
  const auto home = home_dir();
  return autostart_dir(std::getenv("XDG_CONFIG_HOME"), home ? home->c_str() : nullptr);
}

// Two layers: first quoting for Exec, then the string escapes of the entry file. For /a$b, the
// first loop gives "/a\$b" with quotes, and the second doubles the backslash to "/a\\$b".
std::string desktop_exec_value(std::string_view executable) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; '%' is doubled so it is no
  // field code.
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    // A '%' is doubled, so 50% becomes 50%%.
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The value is a string: its own escapes are undone before the quoting is read.
  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value.push_back(c);
    }
  }
  return value;
}

std::string autostart_entry(std::string_view executable) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=";
  entry += build::product_name;
  entry += "\nExec=";
  entry += desktop_exec_value(executable);
  entry += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

Status XdgAutostart::enable() {
  const auto& dir = m_folder;
  // Without a folder, enabling fails as not found.
  if (!dir) return fail(system_error_text(ENOENT));
  const std::string executable = m_executable.string();
  if (executable.empty()) return fail(system_error_text(ENOENT));
  std::error_code ec;
  // An existing folder is no error for create_directories.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(system_error_text(ec.value()));
  return m_fs.replace_file(entry_file(*dir).string(), autostart_entry(executable));
}

Status XdgAutostart::disable() {
  const auto& dir = m_folder;
  if (!dir) return {};
  Status removed = m_fs.remove(entry_file(*dir).string());
  // An entry that is already gone counts as disabled, so disable can be repeated.
  if (removed.code() == ENOENT) return {};
  return removed;
}

}  // namespace harbix::platform
