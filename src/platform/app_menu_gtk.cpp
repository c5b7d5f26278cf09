// The application menu for global-menu panels: a visible menu bar would break the frameless
// panel, so the bar is only exported, one copy per window, and the registrar is told which window
// each copy belongs to.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/dbusmenu_gtk.h"
#include "platform/internal_gtk.h"

// Last: Xlib's macros (Status, Bool) would clash with the names of the headers above.
#include <gdk/gdkx.h>

namespace harbix::platform {
namespace {

// The registrar's well-known name, which is also passed as the interface name in the
// RegisterWindow and UnregisterWindow calls.
constexpr const char* kRegistrarName = "com.canonical.AppMenu.Registrar";
constexpr const char* kRegistrarPath = "/com/canonical/AppMenu/Registrar";
// Each copy's object path is this prefix plus a counter: the first copy lives at .../AppMenu/1,
// the next at .../AppMenu/2. Numbers are not reused within one AppMenu.
constexpr const char* kMenuPathPrefix = "/com/harbix/AppMenu/";

// The toolkit's own items: their default labels ("_" marks the access key) and shortcuts.
struct Predefined {
  std::string_view id;
  const char* label;
  const char* modifier;
  const char* key;
};
// make_dbusmenu_item gives a label and shortcut only to ids listed here; a predefined item with
// any other id is exported with neither.
constexpr Predefined kPredefined[] = {
    {"undo", "Undo", "Control", "z"},          {"redo", "Redo", "Control", "y"},
    {"cut", "Cu_t", "Control", "x"},           {"copy", "_Copy", "Control", "c"},
    {"paste", "_Paste", "Control", "v"},       {"select_all", "Select _All", "Control", "a"},
    {"minimize", "_Minimize", "Control", "m"}, {"close", "Close", "Alt", "F4"},
};

// A linear search over the table; it answers nullptr for an unknown id.
const Predefined* find_predefined(std::string_view id) {
  for (const auto& p : kPredefined) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

class AppMenu;
struct WindowMenu;

// One activatable item of one window's copy. Its address is the user data of the item's activation
// handler, so it must not move while connected; the unique_ptr in WindowMenu::entries keeps it in
// place.
struct AppMenuEntry {
  AppMenu* menu = nullptr;
  WindowMenu* window = nullptr;
  MenuItem item;                     // without children
  DbusmenuMenuitem* dbus = nullptr;  // owned by the window's tree
};

// One exported copy of the bar for one window: its own dbusmenu tree and server at its own path,
// registered under the window's X id.
struct WindowMenu {
  GtkWindow* window = nullptr;  // not owned: the copy goes when the window is unrealised
  guint32 xid = 0;
  std::string path;
  GObjectPtr<DbusmenuMenuitem> root;
  GObjectPtr<DbusmenuServer> server;
  std::vector<std::unique_ptr<AppMenuEntry>> entries;
};

void on_entry_activated(AppMenuEntry* entry, DbusmenuMenuitem*, guint);
void on_window_unrealized(AppMenu* menu, GtkWidget* widget);
gboolean on_any_realized(GSignalInvocationHint*, guint, const GValue* params, gpointer data);
void on_registrar_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data);
void on_registrar_vanished(GDBusConnection*, const gchar*, gpointer data);

// One of the program's windows: a toplevel holding a web view, drawn on X11.
bool is_program_window(GtkWidget* widget) {
  // Narrows the realize of any widget down to toplevels holding a web view on an X11 GDK window,
  // since only an X window id can be handed to the registrar.
  if (!GTK_IS_WINDOW(widget)) return false;
  if (gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_TOPLEVEL) return false;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return false;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return gdk && GDK_IS_X11_WINDOW(gdk);
}

// Holds the bar and builds a copy for each program window when it is realized, drops it on
// unrealize, and registers every copy whenever the registrar appears. Check marks are kept once,
// in m_marks, so all copies agree.
class AppMenu final : public AppMenuExport {
 public:
  AppMenu(GObjectPtr<GDBusConnection> bus, std::vector<MenuItem> bar, MenuHandler on_menu)
      : m_bus(std::move(bus)), m_bar(std::move(bar)), m_on_menu(std::move(on_menu)) {
    collect_marks(m_bar);
  }

  // The hook and the name watch are removed first, so no callback reaches this object while it is
  // being destroyed; then each copy's signal handlers are disconnected.
  ~AppMenu() override {
    if (m_hook) g_signal_remove_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), m_hook);
    if (m_watch_id) g_bus_unwatch_name(m_watch_id);
    for (auto& w : m_windows) forget(*w);
  }

  // The hook catches windows realized later, the toplevel walk covers those already realized, and
  // realized() skips duplicates. The watch comes last: if the registrar is already running,
  // registrar_appeared registers the copies gathered so far.
  void start() {
    m_hook = g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0,
                                        on_any_realized, this, nullptr);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      if (gtk_widget_get_realized(GTK_WIDGET(l->data))) realized(GTK_WIDGET(l->data));
    }
    g_list_free(toplevels);
    m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), kRegistrarName,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                on_registrar_appeared, on_registrar_vanished, this,
                                                nullptr);
  }

  void realized(GtkWidget* widget) {
    if (!is_program_window(widget)) return;
    auto* window = GTK_WINDOW(widget);
    // A window that is realized again while still known gets no second copy.
    if (std::any_of(m_windows.begin(), m_windows.end(),
                    [&](const auto& w) { return w->window == window; })) {
      return;
    }
    auto copy = std::make_unique<WindowMenu>();
    copy->window = window;
    copy->xid = static_cast<guint32>(gdk_x11_window_get_xid(gtk_widget_get_window(widget)));
    copy->path = kMenuPathPrefix + std::to_string(++m_count);
    copy->root = adopt(dbusmenu_menuitem_new());
    add_items(*copy, copy->root.get(), m_bar);
    copy->server = adopt(dbusmenu_server_new(copy->path.c_str()));
    dbusmenu_server_set_root(copy->server.get(), copy->root.get());
    connect<&on_window_unrealized>(widget, "unrealize", this);
    // Before the registrar is known the copy is only kept; registrar_appeared registers it later.
    if (m_registrar) register_window(*copy);
    m_windows.push_back(std::move(copy));
  }

  void unrealized(GtkWidget* widget) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& w) { return GTK_WIDGET(w->window) == widget; });
    if (it == m_windows.end()) return;
    // Fire-and-forget: no reply callback, default timeout, errors ignored.
    if (m_registrar) {
      g_dbus_connection_call(m_bus.get(), kRegistrarName, kRegistrarPath, kRegistrarName,
                             "UnregisterWindow", g_variant_new("(u)", (*it)->xid), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    forget(**it);
    m_windows.erase(it);
  }

  void registrar_appeared() {
    m_registrar = true;
    for (const auto& w : m_windows) register_window(*w);
  }
  void registrar_vanished() { m_registrar = false; }

  void activated(AppMenuEntry& entry) {
    const MenuItem& item = entry.item;
    if (item.kind == MenuItem::Kind::predefined) {
      // Later, outside the menu's own D-Bus call: a close may destroy the window and this menu.
      struct Job {
        GObjectPtr<GtkWindow> window;
        std::string action;
      };
      // The Job holds a reference to the window, so the pointer stays valid even if the window is
      // destroyed before the idle runs. The realized check then skips a window already unrealized,
      // and the destroy notify deletes the Job after the single run.
      auto* job = new Job{add_ref(entry.window->window), item.id};
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if (gtk_widget_get_realized(GTK_WIDGET(j->window.get()))) {
              run_window_action(j->window.get(), j->action);
            }
            return G_SOURCE_REMOVE;
          },
          job, [](gpointer data) { delete static_cast<Job*>(data); });
      // Predefined items are handled here alone; they never reach m_on_menu.
      return;
    }
    if (item.kind == MenuItem::Kind::check) {
      // Every window's copy is the one application menu: they show one mark.
      const bool checked = !m_marks[item.id];
      m_marks[item.id] = checked;
      for (const auto& w : m_windows) {
        for (const auto& e : w->entries) {
          if (e->item.id == item.id && e->dbus) set_dbusmenu_mark(e->dbus, checked);
        }
      }
    }
    // The handler receives the id of plain and check items, after every copy shows the new mark.
    if (m_on_menu) m_on_menu(std::string(item.id));
  }

 private:
  // Recursive, so check items in submenus at any depth get their starting mark; when ids repeat,
  // the last item visited wins.
  void collect_marks(const std::vector<MenuItem>& items) {
    for (const auto& i : items) {
      if (i.kind == MenuItem::Kind::check) m_marks[i.id] = i.checked;
      collect_marks(i.children);
    }
  }

  void add_items(WindowMenu& copy, DbusmenuMenuitem* parent, const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      MenuItem shown = item;
      shown.children.clear();
      // The mark comes from m_marks, so a window realized after toggles shows the current mark
      // rather than the bar's original one.
      if (shown.kind == MenuItem::Kind::check) shown.checked = m_marks[item.id];
      DbusmenuMenuitem* d = make_dbusmenu_item(shown);
      dbusmenu_menuitem_child_append(parent, d);
      // d stays valid after this because the tree, held by the copy's root, owns it.
      g_object_unref(d);  // the tree holds it now
      if (item.kind == MenuItem::Kind::submenu) add_items(copy, d, item.children);
      // Separators and submenus get no entry and no activation handler; a submenu's children were
      // added just above.
      if (item.kind == MenuItem::Kind::separator || item.kind == MenuItem::Kind::submenu) continue;
      auto entry = std::make_unique<AppMenuEntry>();
      entry->menu = this;
      entry->window = &copy;
      entry->item = std::move(shown);
      entry->dbus = d;
      connect<&on_entry_activated>(d, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, entry.get());
      copy.entries.push_back(std::move(entry));
    }
  }

  void register_window(const WindowMenu& copy) {
    g_dbus_connection_call(m_bus.get(), kRegistrarName, kRegistrarPath, kRegistrarName,
                           "RegisterWindow", g_variant_new("(uo)", copy.xid, copy.path.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Only disconnects handlers; unregistering from the registrar is left to unrealized().
  void forget(WindowMenu& copy) {
    for (auto& e : copy.entries) disconnect_all(e->dbus, e.get());
    disconnect_all(copy.window, this);
  }

  GObjectPtr<GDBusConnection> m_bus;
  std::vector<MenuItem> m_bar;
  MenuHandler m_on_menu;
  std::map<std::string, bool> m_marks;  // the check items' marks, by id
  std::vector<std::unique_ptr<WindowMenu>> m_windows;
  guint m_watch_id = 0;
  gulong m_hook = 0;
  bool m_registrar = false;
  unsigned m_count = 0;
};

void on_entry_activated(AppMenuEntry* entry, DbusmenuMenuitem*, guint) {
  entry->menu->activated(*entry);
}

void on_window_unrealized(AppMenu* menu, GtkWidget* widget) { menu->unrealized(widget); }

gboolean on_any_realized(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
  if (n > 0 && G_VALUE_HOLDS_OBJECT(&params[0])) {
    // For an emission hook, params[0] holds the instance that emits realize.
    auto* object = g_value_get_object(&params[0]);
    if (GTK_IS_WIDGET(object)) static_cast<AppMenu*>(data)->realized(GTK_WIDGET(object));
  }
  return TRUE;  // stay for the windows made later
}

void on_registrar_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<AppMenu*>(data)->registrar_appeared();
}

void on_registrar_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<AppMenu*>(data)->registrar_vanished();
}

// Returned when there is no session bus: it exports nothing.
class NoAppMenu final : public AppMenuExport {};

}  // namespace

void set_dbusmenu_mark(DbusmenuMenuitem* item, bool checked) {
  dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                     checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                             : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// Returns a new item whose single reference belongs to the caller; add_items drops it once the
// tree holds it.
DbusmenuMenuitem* make_dbusmenu_item(const MenuItem& item) {
  DbusmenuMenuitem* d = dbusmenu_menuitem_new();
  switch (item.kind) {
    case MenuItem::Kind::separator:
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
      break;
    case MenuItem::Kind::check:
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      set_dbusmenu_mark(d, item.checked);
      break;
    case MenuItem::Kind::submenu:
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      break;
    case MenuItem::Kind::predefined:
      if (const Predefined* p = find_predefined(item.id)) {
        dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_LABEL, p->label);
        // The shortcut property is an array of key combinations, each an array of strings:
        // {"Control","z"} becomes [["Control","z"]].
        const gchar* keys[] = {p->modifier, p->key};
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&shortcut, g_variant_new_strv(keys, 2));
        dbusmenu_menuitem_property_set_variant(d, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               g_variant_builder_end(&shortcut));
      }
      break;
    case MenuItem::Kind::plain:
      dbusmenu_menuitem_property_set(d, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
      break;
  }
  return d;
}

std::unique_ptr<AppMenuExport> export_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) {
  // AppMenu keeps raw GTK widget pointers and hooks GTK signals, so it is built on the main
  // thread.
  require_main_thread("export_app_menu");
  GError* error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    // No session bus, no global menu: the accelerators of every window stay.
    log::get("tray")->info("no application menu export: {}", take_error_text(error));
    return std::make_unique<NoAppMenu>();
  }
  // Its callbacks are given `this`, so it lives on the heap, where its address stays fixed when
  // the unique_ptr is returned.
  auto menu = std::make_unique<AppMenu>(std::move(bus), std::move(bar), std::move(on_menu));
  menu->start();
  return menu;
}

}  // namespace harbix::platform
