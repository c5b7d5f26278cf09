#include "platform/gpu.h"

#include <algorithm>
#include <cctype>

namespace harbix::platform {

std::optional<bool> forced_gpu(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view v(value);
  if (v == "on") return true;
  if (v == "off") return false;
  return std::nullopt;
}

bool is_hardware_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find_first_not_of(" \t") == std::string::npos) return false;
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast"}) {
    if (lower.find(software) != std::string::npos) return false;
  }
  return true;
}

}  // namespace harbix::platform
