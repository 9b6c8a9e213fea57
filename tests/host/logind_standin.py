#!/usr/bin/python3
"""A stand-in for logind (org.freedesktop.login1) on a private bus, for the tests of sleep and lock.

    logind_standin.py ADDRESS [--session-id ID] [--no-pid-lookup]

Serves what the program uses of logind: Manager.Inhibit (answered with a real descriptor, the write
end of a pipe, so that its release is seen when the last copy closes), GetSession, GetSessionByPID and
the PrepareForSleep and PrepareForShutdown signals; a Session object with Id and LockedHint whose changes are announced with
PropertiesChanged, also reachable as session/auto (whose changes, as with logind, are announced only
under the session's own path). The test steers it through org.dorvik.LogindStandin at
/org/dorvik/Standin. Prints "ready" once it owns the name.

Runs with the system's Python (/usr/bin/python3) for its GObject bindings (python3-gi).
"""

import argparse
import os
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.login1"
MANAGER_PATH = "/org/freedesktop/login1"
MANAGER = "org.freedesktop.login1.Manager"
SESSION = "org.freedesktop.login1.Session"
CONTROL_PATH = "/org/dorvik/Standin"

INTROSPECTION = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
    <method name="GetSession">
      <arg name="session_id" type="s" direction="in"/>
      <arg name="object_path" type="o" direction="out"/>
    </method>
    <method name="GetSessionByPID">
      <arg name="pid" type="u" direction="in"/>
      <arg name="object_path" type="o" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg name="start" type="b"/></signal>
    <signal name="PrepareForShutdown"><arg name="start" type="b"/></signal>
  </interface>
  <interface name="org.freedesktop.login1.Session">
    <property name="Id" type="s" access="read"/>
    <property name="LockedHint" type="b" access="read"/>
    <signal name="Lock"/>
    <signal name="Unlock"/>
  </interface>
  <interface name="org.dorvik.LogindStandin">
    <method name="PrepareForSleep"><arg name="start" type="b" direction="in"/></method>
    <method name="PrepareForShutdown"><arg name="start" type="b" direction="in"/></method>
    <method name="SetLockedHint"><arg name="locked" type="b" direction="in"/></method>
    <!-- the Lock or Unlock request to the screen locker, which changes no state -->
    <method name="RequestLock"><arg name="lock" type="b" direction="in"/></method>
    <method name="Inhibitors">
      <arg name="taken" type="u" direction="out"/>
      <arg name="held" type="u" direction="out"/>
      <arg name="last_args" type="as" direction="out"/>
    </method>
    <!-- the locks held now for one "what" ("sleep", "shutdown"), and the arguments of the last taken for it -->
    <method name="InhibitorsFor">
      <arg name="what" type="s" direction="in"/>
      <arg name="held" type="u" direction="out"/>
      <arg name="last_args" type="as" direction="out"/>
    </method>
    <!-- from now on, Inhibit for this "what" is refused with AccessDenied (empty: none refused) -->
    <method name="RefuseInhibit"><arg name="what" type="s" direction="in"/></method>
  </interface>
</node>
""")


class Standin:
    def __init__(self, conn, session_id, pid_lookup):
        self.conn = conn
        self.session_id = session_id
        self.session_path = "/org/freedesktop/login1/session/" + session_id
        self.pid_lookup = pid_lookup
        self.locked = False
        self.taken = 0
        self.held = 0
        self.last_args = []
        self.held_for = {}
        self.last_args_for = {}
        self.refused = ""

    def register(self):
        manager = INTROSPECTION.lookup_interface(MANAGER)
        session = INTROSPECTION.lookup_interface(SESSION)
        control = INTROSPECTION.lookup_interface("org.dorvik.LogindStandin")
        self.conn.register_object(MANAGER_PATH, manager, self.on_call, None, None)
        for path in (self.session_path, "/org/freedesktop/login1/session/auto"):
            self.conn.register_object(path, session, self.on_call, self.on_get, None)
        self.conn.register_object(CONTROL_PATH, control, self.on_call, None, None)

    def on_get(self, conn, sender, path, interface, prop):
        if prop == "Id":
            return GLib.Variant("s", self.session_id)
        if prop == "LockedHint":
            return GLib.Variant("b", self.locked)
        return None

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "Inhibit":
            self.inhibit(list(args), invocation)
        elif method == "GetSession":
            if args[0] == self.session_id:
                invocation.return_value(GLib.Variant("(o)", (self.session_path,)))
            else:
                invocation.return_dbus_error("org.freedesktop.login1.NoSuchSession", "No session '%s' known" % args[0])
        elif method == "GetSessionByPID":
            if self.pid_lookup:
                invocation.return_value(GLib.Variant("(o)", (self.session_path,)))
            else:
                invocation.return_dbus_error(
                    "org.freedesktop.login1.NoSessionForPID", "PID %d does not belong to any known session" % args[0])
        elif method in ("PrepareForSleep", "PrepareForShutdown"):
            self.conn.emit_signal(None, MANAGER_PATH, MANAGER, method, GLib.Variant("(b)", (args[0],)))
            invocation.return_value(None)
        elif method == "SetLockedHint":
            self.locked = args[0]
            changed = GLib.Variant("(sa{sv}as)", (SESSION, {"LockedHint": GLib.Variant("b", self.locked)}, []))
            self.conn.emit_signal(None, self.session_path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  changed)
            invocation.return_value(None)
        elif method == "RequestLock":
            self.conn.emit_signal(None, self.session_path, SESSION, "Lock" if args[0] else "Unlock", None)
            invocation.return_value(None)
        elif method == "Inhibitors":
            invocation.return_value(GLib.Variant("(uuas)", (self.taken, self.held, self.last_args)))
        elif method == "InhibitorsFor":
            invocation.return_value(
                GLib.Variant("(uas)", (self.held_for.get(args[0], 0), self.last_args_for.get(args[0], []))))
        elif method == "RefuseInhibit":
            self.refused = args[0]
            invocation.return_value(None)

    def inhibit(self, args, invocation):
        what = args[0]
        if self.refused and what == self.refused:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Permission denied")
            return
        read_end, write_end = os.pipe()
        self.taken += 1
        self.held += 1
        self.last_args = args
        self.held_for[what] = self.held_for.get(what, 0) + 1
        self.last_args_for[what] = args

        # Every copy of the write end closed: the lock is released.
        def released(channel, condition):
            self.held -= 1
            self.held_for[what] -= 1
            os.close(read_end)
            return False

        GLib.io_add_watch(GLib.IOChannel.unix_new(read_end), GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP, released)
        # The list takes the write end and closes it once the answer is sent.
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), Gio.UnixFDList.new_from_array([write_end]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("--session-id", default="c7")
    parser.add_argument("--no-pid-lookup", action="store_true")
    options = parser.parse_args()

    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    conn = Gio.DBusConnection.new_for_address_sync(options.address, flags, None, None)
    standin = Standin(conn, options.session_id, not options.no_pid_lookup)
    standin.register()
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("logind_standin: lost the name " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(conn, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    conn.connect("closed", lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
