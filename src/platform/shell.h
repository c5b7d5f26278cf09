// The desktop shell around the windows: the notification-area icon with its menu, and the
// application menu. Everything here is for the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"

namespace harbix::platform {

struct MenuItem {
  enum class Kind {
    plain,  // a click reports `id`
    check,  // a click flips `checked`, then reports `id`
    separator,
    submenu,     // `label` over `children`
    predefined,  // the toolkit's own item: `id` names it (undo, redo, cut, copy, paste,
                 // select_all, minimize, close) and it acts by itself, reporting nothing
  };
  Kind kind = Kind::plain;
  std::string id;
  std::string label;
  bool checked = false;
  std::vector<MenuItem> children;
};

// One size of the tray image: RGBA, row by row.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

using MenuHandler = std::function<void(const std::string& id)>;
using TrayIconHandler = std::function<void(const TrayIconEvent&)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Puts the icon in the notification area for the rest of the process, with `menu` on a
  // right click. A missing notification area is no error: the icon shows once one appears.
  virtual Status build_tray(std::vector<MenuItem> menu, std::vector<TrayImage> images,
                            MenuHandler on_menu, TrayIconHandler on_icon) = 0;
  // Installs `bar` (submenus) as the application menu, replacing one installed before.
  virtual Status set_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) = 0;
};

}  // namespace harbix::platform
