// move_files: files the paths dropped on a zone into its target folder through the filing engine
// (archive/filing.h) with source "zone", after giving a missing file about 2 s to appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "config/records.h"
#include "core/json/json.h"
#include "core/result.h"

namespace harbix::archive {

struct MoveFailure {
  std::string path;             // as used: trimmed, and decoded for a file URL
  std::string reason;           // one of the filing texts of archive/texts.h
  json::Value to_json() const;  // {path, reason}
  friend bool operator==(const MoveFailure&, const MoveFailure&) = default;
};

struct MoveResult {
  std::vector<std::string> success;
  std::vector<MoveFailure> failed;
  json::Value to_json() const;  // {success, failed}
};

// A dropped entry as a path: trimmed of Unicode white space; a leading "file://" (exactly, case
// included) removed and its %XX escapes decoded to bytes, read back as UTF-8 with U+FFFD for
// invalid sequences. Anything else is used as trimmed.
std::string clean_dropped_path(std::string_view entry);

// Absent strategies mean `rename` and `flat`. The only error of the whole call is a missing
// target folder that cannot be created; every file ends in `success` or `failed`.
Result<MoveResult> move_files(Archive& archive, const std::vector<std::string>& files,
                              const std::string& target,
                              std::optional<config::ConflictStrategy> strategy,
                              std::optional<config::ClassifyStrategy> classify);

}  // namespace harbix::archive
