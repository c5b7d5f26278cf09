// Whole-file replacement that never leaves a half-written file: the bytes go to a temporary
// file in the same folder, are flushed to disk and the temporary file is renamed over the
// target. A crash or a full disk leaves either the old content or the new one.
#pragma once

#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "core/result.h"

namespace harbix {

// The folder must exist. The file ends with `mode` (not filtered by the umask). Errors are the
// system's text; on failure the target is untouched and no temporary file is left.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content,
                             mode_t mode = 0600);

}  // namespace harbix
