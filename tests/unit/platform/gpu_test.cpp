/*
 * Checks three decisions of the GPU code: whether a renderer string names real hardware, which
 * values of a forcing setting count, and whether a device folder shows a GPU. The device test
 * builds fake folders in a temp dir, so no real device tree is read.
 */
#include "platform/gpu.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace harbix::platform {
namespace {

// Software rasterisers are matched regardless of case, and an empty or blank renderer means no GL,
// so no hardware.
TEST(Gpu, RendererStringsOfMesasSoftwareRasterisersAndNoGlAreNoHardware) {
  struct Case {
    const char* renderer;
    bool hardware;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"LLVMPIPE (LLVM 15.0.6, 256 bits)", false},
      {"softpipe", false},
      {"Software Rasterizer (swrast)", false},
      {"swrast", false},
      {"kms_swrast", false},
      {"iris", true},
      {"radeonsi", true},
      {"", false},
      {"   ", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", true},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", true},
      {"virgl (Apple M1)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hardware_renderer(c.renderer), c.hardware) << c.renderer;
  }
}

// Only the exact lowercase words count; any other text, or a null pointer, leaves the choice open.
TEST(Gpu, OnlyOnOrOffForcesTheChoice) {
  EXPECT_EQ(forced_gpu("on"), std::optional<bool>(true));
  EXPECT_EQ(forced_gpu("off"), std::optional<bool>(false));
  for (const char* other : {"", "1", "ON", "auto", "yes"}) {
    EXPECT_EQ(forced_gpu(other), std::nullopt) << other;
  }
  EXPECT_EQ(forced_gpu(nullptr), std::nullopt);
}

TEST(Gpu, AGpuDeviceIsADrmNodeNvidiasOwnOrWslsAndNothingElse) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // a trailing "/" makes a folder
    bool device;
  } cases[] = {
      {"a render node", {"dri/", "dri/renderD128"}, true},
      {"a card node only", {"dri/", "dri/card0"}, true},
      {"NVIDIA's driver", {"nvidiactl", "nvidia0"}, true},
      {"WSL's GPU", {"dxg"}, true},
      {"an empty dri folder", {"dri/", "null", "tty0"}, false},
      {"no GPU at all", {"null", "zero", "fb0", "shm/"}, false},
      {"a folder without anything", {}, false},
  };
  // A fresh TempDir for each case keeps the entries of one case out of the next.
  for (const auto& c : cases) {
    testing::TempDir dev;
    for (const auto& entry : c.entries) {
      if (entry.back() == '/') {
        fs::create_directories(dev / entry);
      } else {
        testing::write_file(dev / entry, "");
      }
    }
    EXPECT_EQ(has_gpu_device(dev.path()), c.device) << c.name;
  }
  // A folder that does not exist means no device, not an error.
  EXPECT_FALSE(has_gpu_device("/nonexistent-harbix-dev"));
}

}  // namespace
}  // namespace harbix::platform
