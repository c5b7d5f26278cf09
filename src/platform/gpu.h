// Whether the web views paint with the GPU. WebKitGTK 2.50 painting in software draws each
// repainted region over the frame before it (frame_refresh.h), so a translucent page looks
// right only with acceleration; on a software GL renderer acceleration costs memory and a core
// for every endless animation, and brings nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::platform {

// `HARBIX_GPU`: "on" or "off" forces the choice, for tests and for drivers that misbehave;
// anything else (or nothing) leaves it to the probe.
std::optional<bool> forced_gpu(const char* value);

// A GL renderer string (or Mesa's name of its driver) names hardware unless it is one of Mesa's
// software rasterisers; an empty one (no GL at all) is none.
bool is_hardware_renderer(std::string_view renderer);

// Whether DEV holds a device that a hardware GL driver opens: a DRM node (dri/), NVIDIA's own
// (nvidia*) or WSL's GPU (dxg). Without any, the display has no hardware renderer to find, and
// asking EGL (which loads Mesa's drivers, some 90 ms on a machine without a GPU) is skipped.
bool has_gpu_device(const std::filesystem::path& dev = "/dev");

struct GpuChoice {
  bool accelerated = false;
  std::string renderer;  // what the probe read; empty when forced or when there is no GL
  bool forced = false;
};

}  // namespace harbix::platform
