#!/usr/bin/python3
# Stand-ins for the desktop's D-Bus services in the tests, one per run:
#   bus_standin.py watcher    a StatusNotifierWatcher: prints "registered SERVICE SENDER" for
#                             each item that registers
#   bus_standin.py registrar  a global-menu registrar: prints "registered WINDOW SENDER PATH" and
#                             "unregistered WINDOW"
# Each owns its name on the session bus and prints "ready" once it does.
import sys

from gi.repository import Gio, GLib

SERVICES = {
    "watcher": ("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface></node>"""),
    "registrar": ("com.canonical.AppMenu.Registrar", "/com/canonical/AppMenu/Registrar", """<node>
  <interface name="com.canonical.AppMenu.Registrar">
    <method name="RegisterWindow">
      <arg name="windowId" type="u" direction="in"/><arg name="menuObjectPath" type="o" direction="in"/>
    </method>
    <method name="UnregisterWindow"><arg name="windowId" type="u" direction="in"/></method>
    <method name="GetMenuForWindow">
      <arg name="windowId" type="u" direction="in"/>
      <arg name="service" type="s" direction="out"/><arg name="menuObjectPath" type="o" direction="out"/>
    </method>
  </interface></node>"""),
}

name, path, xml = SERVICES[sys.argv[1]]
node = Gio.DBusNodeInfo.new_for_xml(xml)
items = []
menus = {}


def on_call(conn, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "RegisterStatusNotifierItem":
        items.append(args[0])
        print("registered", args[0], sender, flush=True)
    elif method == "RegisterWindow":
        menus[args[0]] = (sender, args[1])
        print("registered", args[0], sender, args[1], flush=True)
    elif method == "UnregisterWindow":
        menus.pop(args[0], None)
        print("unregistered", args[0], flush=True)
    elif method == "GetMenuForWindow":
        invocation.return_value(GLib.Variant("(so)", menus.get(args[0], ("", "/"))))
        return
    invocation.return_value(None)


def on_get(conn, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(conn, _name):
    conn.register_object(path, node.interfaces[0], on_call, on_get, None)


Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda conn, _name: print("ready", flush=True),
                 lambda conn, _name: sys.exit(1))
GLib.MainLoop().run()
