// The clean-up of temporaries (temporary_name: ".harbix-tmp-PID-N") that a killed process left
// behind: a copy or a rewrite that never got its name.
#pragma once

#include <cstddef>
#include <filesystem>

namespace harbix {

// Removes the temporaries directly in `folder` that no live process is writing: those named for
// a process that is gone, or for one that started after the temporary was last written (its
// process id given to another since). Only regular files whose name has the exact form of a
// temporary's are removed; nothing else is looked at. Answers how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace harbix
