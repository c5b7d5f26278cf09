// The system's error text: the OS message in the user's language followed by " (os error N)".
#pragma once

#include <string>

namespace harbix {

// Text for errno value `code`, e.g. "No such file or directory (os error 2)".
std::string system_error_text(int code);

// Text for the current errno.
std::string last_system_error_text();

}  // namespace harbix
