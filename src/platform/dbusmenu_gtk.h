// Menus exported over D-Bus with dbusmenu: the tray's menu and the application menu a global-menu
// registrar shows for each of the program's windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include "platform/shell.h"

namespace harbix::platform {

// A dbusmenu item showing `item` (label, separator, check mark, submenu display, and for a
// predefined item its label with the access key and its shortcut); its children are not added.
DbusmenuMenuitem* make_dbusmenu_item(const MenuItem& item);
void set_dbusmenu_mark(DbusmenuMenuitem* item, bool checked);

// The application menu, exported once for each of the program's windows and registered with
// com.canonical.AppMenu.Registrar whenever one owns its name (again after a new owner). Windows
// made later, such as a rebuilt settings window, get theirs when they are realised.
class AppMenuExport {
 public:
  virtual ~AppMenuExport() = default;
};

// `on_menu` gets the id of a clicked plain or check item; a check item's mark (shared by every
// window's copy) flips first. Predefined items act on the window whose menu it is.
std::unique_ptr<AppMenuExport> export_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu);

}  // namespace harbix::platform
