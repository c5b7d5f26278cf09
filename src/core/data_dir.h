// The data folder: $XDG_DATA_HOME/harbix when that variable holds an absolute path, else
// $HOME/.local/share/harbix, else ./harbix. It holds config.json, archive.log.jsonl (with
// archive.log.jsonl.lock), client_id, and the running program's instance.lock and
// instance.sock.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace harbix {

// Computed from the environment on every call; never created or checked.
std::filesystem::path data_dir();

// Creates the data folder `dir` (mode 0700) with its missing parents; the error is the system's
// text.
Status ensure_data_dir(const std::filesystem::path& dir);

}  // namespace harbix
