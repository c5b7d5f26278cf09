#include "watcher/working_files.h"

namespace harbix::watcher {
namespace {

using Match = WorkingFileRule::Match;

// clang-format off
constexpr WorkingFileRule kRules[] = {
    // Hidden: rsync's ".NAME.XXXXXX" and ".~tmp~/", GIO's ".goutputstream-*", git's ".git/",
    // LibreOffice's ".~lock.*#", editors' swap files, the program's own ".harbix-tmp-*".
    {Match::prefix, ".", true, true},
    {Match::prefix, "~$", true, false},  // office owner files
    {Match::suffix, ".part", true, false},
    {Match::suffix, ".crdownload", true, false},
    {Match::suffix, ".download", true, false},
    {Match::suffix, ".partial", true, false},
    {Match::suffix, ".aria2", true, false, /*holds_its_stem=*/true},
    {Match::suffix, ".aria2__temp", true, false},  // aria2c's control file being saved
};
// clang-format on

bool matches(const WorkingFileRule& rule, std::string_view name) {
  return rule.match == Match::prefix ? name.starts_with(rule.text) : name.ends_with(rule.text);
}

class Rules final : public platform::WatchRules {
 public:
  bool leaves_out_folder(std::string_view name) const override { return is_private_folder(name); }
  std::optional<std::string> control_file_for(std::string_view name) const override {
    return watcher::control_file_for(name);
  }
  std::optional<std::string> file_held_by(std::string_view name) const override {
    return watcher::file_held_by(name);
  }
};

}  // namespace

std::span<const WorkingFileRule> working_file_rules() { return kRules; }

bool is_unfinished_name(std::string_view name) {
  for (const auto& rule : kRules) {
    if (rule.files && matches(rule, name)) return true;
  }
  return false;
}

bool is_private_folder(std::string_view name) {
  for (const auto& rule : kRules) {
    if (rule.folders && matches(rule, name)) return true;
  }
  return false;
}

std::optional<std::string> control_file_for(std::string_view name) {
  // Control files and other working files stand beside nothing that they could hold.
  if (is_unfinished_name(name)) return std::nullopt;
  for (const auto& rule : kRules) {
    if (rule.holds_its_stem) return std::string(name) + std::string(rule.text);
  }
  return std::nullopt;
}

std::optional<std::string> file_held_by(std::string_view name) {
  for (const auto& rule : kRules) {
    if (!rule.holds_its_stem || !matches(rule, name) || name.size() == rule.text.size()) continue;
    return std::string(name.substr(0, name.size() - rule.text.size()));
  }
  return std::nullopt;
}

bool passes_private_folder(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder)) return false;
  if (path.size() > folder.size() && path[folder.size()] != '/' && !folder.ends_with('/'))
    return false;
  std::string_view below = path.substr(folder.size());
  // Every component but the last (the file's own name) is a folder.
  while (true) {
    while (below.starts_with('/')) below.remove_prefix(1);
    const auto slash = below.find('/');
    if (slash == std::string_view::npos) return false;
    if (is_private_folder(below.substr(0, slash))) return true;
    below.remove_prefix(slash + 1);
  }
}

const platform::WatchRules& working_file_watch_rules() {
  static const Rules rules;
  return rules;
}

}  // namespace harbix::watcher
