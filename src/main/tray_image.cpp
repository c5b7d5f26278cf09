#include "main/tray_image.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace harbix::main {

namespace {

// Draws the icon at `side` pixels: a dark tray (a rounded-bottom box) with an arrow filing into
// it, as antialiased coverage of a shape on a unit square.
platform::TrayImage draw_tray_image(int side) {
  platform::TrayImage image{side, side,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4),
                                                      0)};
  const auto inside = [](double x, double y) {
    // Box walls: left, right and bottom of a tray from y 0.55 to 0.9.
    const bool in_box = x >= 0.1 && x <= 0.9 && y >= 0.5 && y <= 0.9;
    const bool hollow = x > 0.22 && x < 0.78 && y >= 0.5 && y < 0.78;
    if (in_box && !hollow) return true;
    // The arrow: a shaft and a head pointing down into the tray.
    if (x >= 0.43 && x <= 0.57 && y >= 0.08 && y <= 0.45) return true;
    const double head = 0.68 - y;  // half-width shrinks towards the tip at y 0.68
    return y >= 0.36 && y <= 0.68 && std::abs(x - 0.5) <= head * 0.9;
  };
  constexpr int kSamples = 4;
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) / side;
          const double y = (py + (sy + 0.5) / kSamples) / side;
          covered += inside(x, y) ? 1 : 0;
        }
      }
      auto* p = &image.rgba[static_cast<std::size_t>((py * side + px) * 4)];
      p[0] = p[1] = p[2] = 0x22;
      p[3] = static_cast<std::uint8_t>(255 * covered / (kSamples * kSamples));
    }
  }
  return image;
}

}  // namespace

std::vector<platform::TrayImage> tray_images() {
  return {draw_tray_image(20), draw_tray_image(40)};
}

}  // namespace harbix::main
