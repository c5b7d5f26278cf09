// The tray: a StatusNotifierItem of our own on the session bus (a left click reaches us as
// Activate, which indicator libraries do not pass on), its menu exported with dbusmenu, and a
// GtkStatusIcon for XEmbed trays while no StatusNotifierWatcher owns its name.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "platform/dbusmenu_gtk.h"
#include "platform/internal_gtk.h"
#include "platform/shell.h"

namespace harbix::platform {
namespace {

// The Menu property hands out kMenuPath, and the dbusmenu server is created at that same path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// The watcher's bus name, also passed as its interface name in the register call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Introspection data for the exported item: property() answers the properties and on_item_method
// the methods. The declared signals are never emitted here.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Counts the items made in this process, so each shell's bus name differs even under one process
// id.
std::atomic<int> g_item_count{0};

// One clickable item of a menu, shared by its dbusmenu and GTK forms.
struct Entry;

// Keeps one menu in two forms: a dbusmenu tree for tray hosts and a GtkMenu for popups. Clicks
// from both, and the tray's D-Bus requests, are routed to the handlers given to build_tray.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::string product_id) : m_product_id(std::move(product_id)) {}
  ~GtkShell() override;

  Status build_tray(std::vector<MenuItem> menu, std::vector<TrayImage> images, MenuHandler on_menu,
                    TrayIconHandler on_icon) override;
  Status set_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) override;

  void activated(Entry& entry);
  // Without a handler, icon events are dropped.
  void icon_event(TrayIconEvent event) {
    if (m_on_icon) m_on_icon(event);
  }
  // At the pointer of the input event being handled; without one (a D-Bus request), at `at`.
  void popup_menu(std::optional<std::pair<int, int>> at = std::nullopt);

  // D-Bus.
  GVariant* property(const gchar* name);
  void watcher_appeared();
  void watcher_vanished();
  void name_acquired();

 private:
  Status export_item();
  void show_status_icon(bool visible);
  void register_item();

  std::string m_product_id;
  MenuHandler m_on_menu;
  TrayIconHandler m_on_icon;
  std::vector<TrayImage> m_images;
  std::vector<std::unique_ptr<Entry>> m_entries;
  std::unique_ptr<AppMenuExport> m_app_menu;

  GObjectPtr<GDBusConnection> m_bus;
  std::string m_bus_name;
  guint m_object_id = 0;
  guint m_owner_id = 0;
  guint m_watch_id = 0;
  bool m_name_owned = false;
  bool m_watcher_present = false;
  GObjectPtr<DbusmenuServer> m_menu_server;
  GObjectPtr<DbusmenuMenuitem> m_menu_root;
  GObjectPtr<GtkWidget> m_gtk_menu;
  GObjectPtr<GtkStatusIcon> m_status_icon;
};

// Held through unique_ptr, so the pointer handed to the signal handlers stays put while m_entries
// grows.
struct Entry {
  GtkShell* shell = nullptr;
  MenuItem item;
  DbusmenuMenuitem* dbus = nullptr;  // owned by the dbusmenu tree
  GtkWidget* widget = nullptr;       // owned by the GTK menu
  // Set while activated() writes the GTK mark, so any activate signal this raises is ignored and
  // one click flips the mark only once.
  bool syncing = false;
};

void on_dbus_activated(Entry* entry, DbusmenuMenuitem*, guint) { entry->shell->activated(*entry); }

void on_gtk_activated(Entry* entry, GtkMenuItem*) {
  if (entry->syncing) return;
  entry->shell->activated(*entry);
}

// A left-button release reports a left click, a right-button release opens the menu, and other
// buttons are dropped. TRUE stops further handling of the release.
gboolean on_status_icon_release(GtkShell* shell, GtkStatusIcon*, GdkEventButton* event) {
  if (event->button == 1) {
    shell->icon_event(
        {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up});
  } else if (event->button == 3) {
    shell->popup_menu();
  }
  return TRUE;
}

void on_item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const std::string name = method;
  std::pair<gint32, gint32> at{0, 0};
  // The point is read before the reply below frees the parameters, and the host is answered before
  // any handler runs. SecondaryActivate and Scroll are answered and otherwise ignored.
  if (name == "ContextMenu") g_variant_get(params, "(ii)", &at.first, &at.second);
  g_dbus_method_invocation_return_value(invocation, nullptr);  // frees the parameters too
  if (name == "Activate") {
    shell->icon_event(
        {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up});
  } else if (name == "ContextMenu") {
    shell->popup_menu(at);
  }
}

GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer data) {
  return static_cast<GtkShell*>(data)->property(name);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<GtkShell*>(data)->watcher_appeared();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<GtkShell*>(data)->watcher_vanished();
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<GtkShell*>(data)->name_acquired();
}

// Wraps the bytes as 8-bit RGB with alpha, with rows width*4 bytes apart, so rgba must hold at
// least width*height*4 bytes.
GdkPixbuf* pixbuf_of(const TrayImage& image) {
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                   image.height, image.width * 4);
}

GtkShell::~GtkShell() {
  // Handlers that hold Entry or shell pointers are disconnected, and the watch, the name and the
  // object are dropped, so no signal or D-Bus callback can reach a shell being destroyed.
  for (auto& e : m_entries) {
    if (e->dbus) disconnect_all(e->dbus, e.get());
    if (e->widget) disconnect_all(e->widget, e.get());
  }
  if (m_status_icon) disconnect_all(m_status_icon.get(), this);
  if (m_watch_id) g_bus_unwatch_name(m_watch_id);
  if (m_owner_id) g_bus_unown_name(m_owner_id);
  if (m_object_id && m_bus) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
  if (m_gtk_menu) gtk_widget_destroy(m_gtk_menu.get());
}

GVariant* GtkShell::property(const gchar* name) {
  const std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  // Title, IconName and the tooltip stay empty; the image reaches hosts only through IconPixmap.
  if (n == "Id") return g_variant_new_string(m_product_id.c_str());
  if (n == "Title") return g_variant_new_string("");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string("");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  if (n == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), "", "");
  }
  if (n == "IconPixmap") {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& image : m_images) {
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(image.rgba.size());
      // Each pixel's bytes R,G,B,A become A,R,G,B, so 10,20,30,255 turns into 255,10,20,30. A
      // trailing partial pixel is skipped, and its bytes stay zero.
      for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      // One (width, height, bytes) triple per image size, in the order build_tray received them.
      g_variant_builder_add(&pixmaps, "(ii@ay)", image.width, image.height, bytes);
    }
    return g_variant_builder_end(&pixmaps);
  }
  return nullptr;
}

// Called for clicks from either menu form. A check item's mark is flipped and pushed to both forms
// before m_on_menu receives the id.
void GtkShell::activated(Entry& entry) {
  if (entry.item.kind == MenuItem::Kind::check) {
    // The menu flips its own mark before the handler runs; both forms show the same mark.
    entry.item.checked = !entry.item.checked;
    if (entry.dbus) set_dbusmenu_mark(entry.dbus, entry.item.checked);
    if (entry.widget) {
      entry.syncing = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), entry.item.checked);
      entry.syncing = false;
    }
  }
  if (m_on_menu) m_on_menu(entry.item.id);
}

void GtkShell::popup_menu(std::optional<std::pair<int, int>> at) {
  if (!m_gtk_menu) return;
  GtkMenu* menu = GTK_MENU(m_gtk_menu.get());
  GdkEventPtr current(gtk_get_current_event());
  // A current input event, such as the status icon's button release, places the menu at its
  // pointer; so does a call without a point.
  if (current || !at) {
    gtk_menu_popup_at_pointer(menu, current.get());
    return;
  }
  // The tray host names the point on the screen: the menu opens there, over the root window.
  GdkRectangle rect{at->first, at->second, 1, 1};
  gtk_menu_popup_at_rect(menu, gdk_get_default_root_window(), &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

// The watcher looks the item up by its name, so both must exist before it is told.
void GtkShell::register_item() {
  // Both name_acquired and watcher_appeared call this, so whichever comes last sends the
  // registration. The call is fire-and-forget: no reply or error is looked at.
  if (!m_bus || !m_name_owned || !m_watcher_present) return;
  g_dbus_connection_call(m_bus.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", m_bus_name.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void GtkShell::name_acquired() {
  m_name_owned = true;
  register_item();
}

void GtkShell::watcher_appeared() {
  m_watcher_present = true;
  // With a watcher the item is hosted over D-Bus, so the XEmbed icon is hidden; it is shown again
  // when the watcher vanishes.
  show_status_icon(false);
  register_item();
}

void GtkShell::watcher_vanished() {
  m_watcher_present = false;
  show_status_icon(true);
}

void GtkShell::show_status_icon(bool visible) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (visible && !m_status_icon && !m_images.empty()) {
    auto pixbuf = adopt(pixbuf_of(m_images.back()));
    m_status_icon = adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    gtk_status_icon_set_title(m_status_icon.get(), m_product_id.c_str());
    connect<&on_status_icon_release>(m_status_icon.get(), "button-release-event", this);
  }
  if (m_status_icon) gtk_status_icon_set_visible(m_status_icon.get(), visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

Status GtkShell::export_item() {
  GError* error = nullptr;
  // The steps run in order and the first failure returns; build_tray then falls back to the XEmbed
  // icon.
  m_bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!m_bus) return fail(take_error_text(error));
  // The parsed data is freed on return; the item's interface is its first and only interface.
  Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(kItemXml, &error));
  if (!node) return fail(take_error_text(error));
  static const GDBusInterfaceVTable vtable{on_item_method, on_item_property, nullptr, {}};
  // The shell is the object's user data, so method calls and property reads at kItemPath land on
  // this instance.
  m_object_id = g_dbus_connection_register_object(m_bus.get(), kItemPath, node->interfaces[0],
                                                  &vtable, this, nullptr, &error);
  if (!m_object_id) return fail(take_error_text(error));

  m_menu_server = adopt(dbusmenu_server_new(kMenuPath));
  // The server publishes the root built in build_tray, so the D-Bus menu shows the same items,
  // backed by the same Entry objects, as the GTK menu.
  dbusmenu_server_set_root(m_menu_server.get(), m_menu_root.get());

  // For process 4242 and the first item, this is kItemInterface followed by "-4242-1".
  m_bus_name = std::string(kItemInterface) + "-" + std::to_string(getpid()) + "-" +
               std::to_string(++g_item_count);
  // on_name_acquired sets m_name_owned; losing the name has no handler.
  m_owner_id = g_bus_own_name_on_connection(m_bus.get(), m_bus_name.c_str(),
                                            G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired, nullptr,
                                            this, nullptr);
  // Vanished comes first when no watcher runs; a new owner (a restarted panel) is a new
  // appearance, and the item registers again.
  m_watch_id = g_bus_watch_name_on_connection(m_bus.get(), kWatcherName,
                                              G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                              on_watcher_vanished, this, nullptr);
  return {};
}

Status GtkShell::build_tray(std::vector<MenuItem> menu, std::vector<TrayImage> images,
                            MenuHandler on_menu, TrayIconHandler on_icon) {
  require_main_thread("Shell::build_tray");
  // m_menu_root is set only here, so it marks a tray already built; a second call fails before
  // changing anything.
  if (m_menu_root) return fail("the tray is built once");
  m_on_menu = std::move(on_menu);
  m_on_icon = std::move(on_icon);
  m_images = std::move(images);

  m_menu_root = adopt(dbusmenu_menuitem_new());
  m_gtk_menu = adopt(gtk_menu_new());
  // Only top-level items become entries. In the GTK menu, a submenu or predefined item becomes a
  // plain labelled item.
  for (auto& item : menu) {
    auto entry = std::make_unique<Entry>();
    entry->shell = this;
    entry->item = item;
    DbusmenuMenuitem* d = make_dbusmenu_item(item);
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::separator: w = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::check:
        w = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        break;
      default: w = gtk_menu_item_new_with_label(item.label.c_str()); break;
    }
    dbusmenu_menuitem_child_append(m_menu_root.get(), d);
    g_object_unref(d);  // the tree holds it now
    gtk_menu_shell_append(GTK_MENU_SHELL(m_gtk_menu.get()), w);
    gtk_widget_show(w);
    // Separators still get an Entry, but no pointers or handlers, since they report no click.
    if (item.kind != MenuItem::Kind::separator) {
      entry->dbus = d;
      entry->widget = w;
      connect<&on_dbus_activated>(d, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, entry.get());
      connect<&on_gtk_activated>(GTK_MENU_ITEM(w), "activate", entry.get());
    }
    m_entries.push_back(std::move(entry));
  }

  // A missing session bus leaves the XEmbed icon alone; a missing tray host shows nothing.
  if (auto exported = export_item(); !exported) {
    log::get("tray")->info("no StatusNotifierItem: {}", exported.error());
    show_status_icon(true);
  }
  // Succeeds even when the D-Bus item could not be exported.
  return {};
}

Status GtkShell::set_app_menu(std::vector<MenuItem> bar, MenuHandler on_menu) {
  require_main_thread("Shell::set_app_menu");
  // No menu bar is drawn: it would break the frameless panel. Every window carries the edit and
  // window accelerators itself, and a global-menu panel gets the bar over D-Bus.
  m_app_menu.reset();
  m_app_menu = export_app_menu(std::move(bar), std::move(on_menu));
  return {};
}

}  // namespace

// Each call builds an independent shell; g_item_count keeps their bus names apart.
std::unique_ptr<Shell> make_gtk_shell(std::string product_id) {
  return std::make_unique<GtkShell>(std::move(product_id));
}

}  // namespace harbix::platform
