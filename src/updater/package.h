// Update packages: a gzip-compressed tar holding the new `harbix` executable (other regular
// files and folders are passed over). Installing writes it next to the running executable under
// a temporary name (mode 0755, flushed) and renames it over the executable, so the path always
// holds either the old or the whole new program.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace harbix::updater {

inline constexpr std::string_view kExecutableName = "harbix";

// Refuses absolute names, "..", links, devices and every other special entry; leaves no
// temporary file behind on any failure.
Status install_package(std::string_view tar_gz, const std::string& executable_path);

}  // namespace harbix::updater
