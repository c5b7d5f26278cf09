// Classification: which folder under a target root a file is filed into, by its extension's
// category and the local date. Shared by move_files and the folder watcher. It only computes
// texts: nothing is created and the file is never looked at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/records.h"
#include "core/clock.h"

namespace harbix::archive {

// The last component of a path: trailing slashes and "." components are passed over; a root, an
// empty path and a path ending in ".." have none.
std::optional<std::string_view> last_component(std::string_view path);

// Stem and extension by the usual rule: the extension is the text after the last "."; a name
// without "." or whose only "." is its first character has none (the stem is the whole name);
// a name ending in "." has an empty one.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_name(std::string_view name);

// The category folder of a file name ("图片", "代码", ..., "其他"). Names that are not valid
// UTF-8 are "其他".
std::string_view category_of(std::string_view file_name);

// `base` followed by `part` as a further component: no second "/" when `base` already ends in
// one; an empty `base` gives `part`.
std::string join_path(std::string_view base, std::string_view part);

// The folder for `file` under `root` by `strategy`, with the day ("%Y-%m-%d") and month
// ("%Y-%m") of one local reading of `clock` (the TZ environment is honoured). Never fails.
std::string classify_target_dir(std::string_view root, std::string_view file,
                                config::ClassifyStrategy strategy, Clock& clock);

}  // namespace harbix::archive
