// The service's base address: the build's `service_base_url`, or for a whole run the
// environment's HARBIX_SERVICE_URL (for tests and for users who run their own service). Every
// service address is the base followed directly by a path.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace harbix::net {

inline constexpr const char* kServiceUrlVariable = "HARBIX_SERVICE_URL";

// A usable base: scheme "https" (or "http" to a loopback host: 127.x.x.x, [::1], localhost), a
// host with an optional port, an optional path, nothing ending in "/", no user part, query or
// fragment, no blanks or control characters. The error says why not.
Status check_service_base(std::string_view url);

// The base for this process, read once at start and handed on as a value: HARBIX_SERVICE_URL
// when set and usable; when set but unusable, one line on standard error and the build's
// default.
std::string service_base_from_environment();

}  // namespace harbix::net
