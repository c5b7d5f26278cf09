// pick_folder_zh: the system's folder dialog, opened on the main thread; the page's answer is
// given from the task runtime once the user confirms or cancels. No thread waits meanwhile.
#pragma once

#include <string>

#include "main/dispatcher.h"

namespace harbix::main {

// Runs on a worker; answers `reply` later with the chosen folder's text or null.
void pick_folder_zh(const Services& services, std::string title, Reply reply);

}  // namespace harbix::main
