// pick_folder_zh: the system's folder dialog, opened on the main thread; the page's answer is
// given from the task runtime once the user confirms or cancels. No thread waits meanwhile.
#pragma once

#include <optional>
#include <string>

#include "main/command.h"
#include "main/services.h"

namespace harbix::main {

// The chosen folder's text, or nothing when the dialog was cancelled.
using PickerAnswer = Later<std::optional<std::string>>;

// Runs on a worker; answers later.
void pick_folder_zh(const Services& services, std::string title, PickerAnswer answer);

}  // namespace harbix::main
