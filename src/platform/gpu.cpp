/*
 * Makes the GPU decisions that need no GL, so tests can run them: reading the HARBIX_GPU override,
 * classing a renderer or driver name, and looking for GPU device nodes under a directory.
 */
#include "platform/gpu.h"

#include <algorithm>
#include <cctype>
#include <system_error>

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
  // An empty string, or one of only spaces and tabs, is no renderer; "LLVMPIPE" becomes "llvmpipe"
  // above and is matched as software below.
  if (lower.find_first_not_of(" \t") == std::string::npos) return false;
  for (std::string_view software : {"llvmpipe", "softpipe", "swrast"}) {
    if (lower.find(software) != std::string::npos) return false;
  }
  return true;
}

bool has_gpu_device(const std::filesystem::path& dev) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // is_empty sets ec when dri/ is missing, so only an existing, non-empty dri/ counts; a directory
  // error ends the scan with false.
  if (!fs::is_empty(dev / "dri", ec) && !ec) return true;
  for (fs::directory_iterator it(dev, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "dxg" || name.starts_with("nvidia")) return true;
  }
  return false;
}

}  // namespace harbix::platform
