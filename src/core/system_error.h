// The system's error text: the OS message in the user's language followed by " (os error N)".
#pragma once

#include <string>

#include "core/result.h"

namespace harbix {

// Text for errno value `code`, e.g. "No such file or directory (os error 2)".
std::string system_error_text(int code);

// Text for the current errno.
std::string last_system_error_text();

// Success for 0; else the failure of errno value `code`, with its text.
Status errno_status(int code);

}  // namespace harbix
