#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher on the session bus, for the tray tests.

It accepts items and hosts as a panel's watcher does, drops an item when its bus name goes away, and
reports a registered host from the start (as a panel that runs its own host does). Written with Gio
because Qt reads the watcher's properties through introspection, which Gio answers from the
interface description below.

Prints "ready" on standard output once it owns the name; exits on SIGTERM or SIGINT. With
--object-delay SECONDS it exports its object only that long after taking the name, as some panels'
watchers do, so that an early call fails with UnknownObject.

    /usr/bin/python3 sni_watcher.py [--object-delay SECONDS]
"""

import argparse
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"

INTERFACE = Gio.DBusNodeInfo.new_for_xml(
    """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""
).interfaces[0]


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # "bus name/object path", in order of registration
        self.hosts = []
        bus.signal_subscribe(
            "org.freedesktop.DBus",
            "org.freedesktop.DBus",
            "NameOwnerChanged",
            "/org/freedesktop/DBus",
            None,
            Gio.DBusSignalFlags.NONE,
            self.on_name_owner_changed,
        )

    def export(self):
        self.bus.register_object(PATH, INTERFACE, self.on_call, self.on_get_property, None)
        return GLib.SOURCE_REMOVE

    def emit(self, name, params=None):
        self.bus.emit_signal(None, PATH, NAME, name, params)

    def on_call(self, _bus, sender, _path, _interface, method, params, invocation):
        (service,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            # A path alone names an object of the caller itself.
            if service.startswith("/"):
                item = sender + service
            else:
                item = service + "/StatusNotifierItem"
            if item not in self.items:
                self.items.append(item)
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
        elif method == "RegisterStatusNotifierHost":
            if service not in self.hosts:
                self.hosts.append(service)
                self.emit("StatusNotifierHostRegistered")
        invocation.return_value(None)

    def on_get_property(self, _bus, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_name_owner_changed(self, _bus, _sender, _path, _interface, _signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        for item in [i for i in self.items if i.split("/", 1)[0] == name]:
            self.items.remove(item)
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
        if name in self.hosts:
            self.hosts.remove(name)
            self.emit("StatusNotifierHostUnregistered")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--object-delay", type=float, default=0.0)
    args = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    if args.object_delay <= 0:
        watcher.export()

    def acquired(_bus, _name):
        if args.object_delay > 0:
            GLib.timeout_add(int(args.object_delay * 1000), watcher.export)
        print("ready", flush=True)

    def lost(_bus, _name):
        print("sni_watcher: could not own " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    del watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())
