// The names under which tools keep the files they are still working on: the one table of rules
// for file names and folder names that decides what a watch task leaves alone. A name that a
// rule marks is never filed; a folder that a rule marks is not watched, nor anything in it, and
// its files are filed when it is renamed to a final name. A control file (aria2c's "NAME.aria2")
// marks, besides itself, the file it stands beside as unfinished for as long as it exists.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_watcher.h"

namespace harbix::watcher {

struct WorkingFileRule {
  enum class Match { prefix, suffix };
  Match match;
  std::string_view text;
  bool files;    // applies to file names
  bool folders;  // applies to folder names
  // The name without `text` is the name of a file that is unfinished while this one exists.
  bool holds_its_stem = false;
};

std::span<const WorkingFileRule> working_file_rules();

// A file name that a rule marks: a temporary, lock, owner, partial or control file.
bool is_unfinished_name(std::string_view file_name);
// A folder name that a rule marks: hidden folders (".git", rsync's ".~tmp~", a partial-dir).
bool is_private_folder(std::string_view folder_name);
// The name of the control file whose presence beside `file_name` keeps it unfinished.
std::optional<std::string> control_file_for(std::string_view file_name);
// The name of the file that the control file `control_name` holds, when it is one.
std::optional<std::string> file_held_by(std::string_view control_name);

// `path` goes through a private folder below `folder` (the watched one, by its text).
bool passes_private_folder(std::string_view path, std::string_view folder);

// The table as the file watcher asks for it.
const platform::WatchRules& working_file_watch_rules();

}  // namespace harbix::watcher
