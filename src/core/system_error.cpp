#include "core/system_error.h"

#include <cerrno>
#include <cstring>
#include <locale.h>

namespace harbix {

std::string system_error_text(int code) {
  // strerror_l with the calling thread's locale gives the message in the user's language when
  // the program has set one up (setlocale at start-up); strerror_r is the thread-safe fallback.
  std::string message;
  locale_t loc = uselocale(static_cast<locale_t>(0));
  if (loc != static_cast<locale_t>(0) && loc != LC_GLOBAL_LOCALE) {
    message = strerror_l(code, loc);
  } else {
    char buf[256];
    message = strerror_r(code, buf, sizeof buf);  // GNU form: returns the text
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

std::string last_system_error_text() { return system_error_text(errno); }

Status errno_status(int code) {
  if (code == 0) return {};
  return Error{system_error_text(code), code};
}

}  // namespace harbix
