#!/usr/bin/python3
"""A stand-in desktop portal (org.freedesktop.portal.Desktop) on the session bus, for the tests of the
global shortcut in Wayland sessions.

    portal_standin.py [--no-shortcuts] [--registry] [--version N]

Serves the portal's GlobalShortcuts interface (with its version property) by the request/response
pattern: CreateSession and BindShortcuts answer with a Request object on the path that the caller's
unique name and its handle_token make, and send its Response signal after the call has returned;
sessions are objects with Close and the Closed signal. With --registry it also offers
org.freedesktop.host.portal.Registry, which takes one application id per caller before any other
portal call, as the real one does. With --no-shortcuts the portal object has no GlobalShortcuts
interface (a desktop whose portal lacks it).

The test steers it through org.dorvik.PortalStandin at /org/dorvik/PortalStandin:
    SetMode(s mode, s argument): how the next requests are answered:
        "grant"     bind as asked, the trigger described as the preferred trigger
        "assign"    bind, but with the trigger described as `argument` ("" for none)
        "refuse"    BindShortcuts answers with response 1 (the user said no)
        "unbound"   BindShortcuts answers 0 without any shortcut bound
        "silent"    BindShortcuts never answers
        "silent-session"  CreateSession never answers
    Activate(s id) / Deactivate(s id): the Activated / Deactivated signal for the open session that
        holds the shortcut `id`; fails when none does
    ChangeTrigger(s id, s trigger): ShortcutsChanged for that session with the new description
    State() -> s: JSON {"binds": [{"session", "id", "description", "preferred_trigger"}],
        "open": [session paths], "closed": [session paths], "requests_closed": [request paths],
        "app_ids": {sender: app id}, "calls": [the program's method calls in order, none of this interface]}
Prints "ready" on standard output once it owns the name; exits on SIGTERM or SIGINT.

Runs with the system's Python (/usr/bin/python3) for its GObject bindings (python3-gi).
"""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REGISTRY = "org.freedesktop.host.portal.Registry"
CONTROL = "org.dorvik.PortalStandin"
CONTROL_PATH = "/org/dorvik/PortalStandin"

XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Settings">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response"><arg type="u" name="response"/><arg type="a{sv}" name="results"/></signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.dorvik.PortalStandin">
    <method name="SetMode"><arg type="s" name="mode" direction="in"/><arg type="s" name="argument" direction="in"/></method>
    <method name="Activate"><arg type="s" name="id" direction="in"/></method>
    <method name="Deactivate"><arg type="s" name="id" direction="in"/></method>
    <method name="ChangeTrigger"><arg type="s" name="id" direction="in"/><arg type="s" name="trigger" direction="in"/></method>
    <method name="State"><arg type="s" name="state" direction="out"/></method>
  </interface>
</node>
"""
INFO = Gio.DBusNodeInfo.new_for_xml(XML)


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


class Portal:
    def __init__(self, conn, options):
        self.conn = conn
        self.version = options.version
        self.mode = "grant"
        self.argument = ""
        self.sessions = {}  # path -> {"sender", "shortcuts": {id: {"description", "trigger"}}, "reg": [ids]}
        self.requests = {}  # path -> registration ids
        self.binds = []
        self.closed = []
        self.requests_closed = []
        self.app_ids = {}
        self.portal_callers = set()
        self.calls = []
        self.timestamp = 1000

    def register(self, shortcuts, registry):
        interfaces = [CONTROL]
        if shortcuts:
            interfaces.append(SHORTCUTS)
        else:
            interfaces.append("org.freedesktop.portal.Settings")
        if registry:
            interfaces.append(REGISTRY)
        for name in interfaces:
            path = CONTROL_PATH if name == CONTROL else PATH
            self.conn.register_object(path, INFO.lookup_interface(name), self.on_call, self.on_get, None)

    def on_get(self, conn, sender, path, interface, prop):
        if prop == "version":
            return GLib.Variant("u", self.version if interface == SHORTCUTS else 1)
        return None

    # -- objects made per request and per session

    def export(self, path, interface):
        return self.conn.register_object(path, INFO.lookup_interface(interface), self.on_call, self.on_get, None)

    def new_request(self, sender, options):
        token = options.get("handle_token", "t%d" % len(self.requests))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        self.requests[path] = [self.export(path, "org.freedesktop.portal.Request")]
        return path

    def drop_request(self, path):
        for reg in self.requests.pop(path, []):
            self.conn.unregister_object(reg)

    def respond(self, sender, path, code, results):
        def send():
            if path not in self.requests:
                return False
            self.conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                                  GLib.Variant("(ua{sv})", (code, results)))
            self.drop_request(path)
            return False
        # After the method's own answer, as the portal does.
        GLib.idle_add(send)

    # -- calls

    def on_call(self, conn, sender, path, interface, method, params, invocation):
        if interface != CONTROL:
            self.calls.append(method)
        args = params.unpack()
        try:
            if interface == CONTROL:
                self.control(method, args, invocation)
            elif interface == REGISTRY:
                self.register_app(sender, args, invocation)
            elif interface == SHORTCUTS:
                self.portal_callers.add(sender)
                getattr(self, "call_" + method)(sender, args, invocation)
            elif interface == "org.freedesktop.portal.Request":
                self.requests_closed.append(path)
                self.drop_request(path)
                invocation.return_value(None)
            elif interface == "org.freedesktop.portal.Session":
                self.close_session(path)
                invocation.return_value(None)
        except KeyError as e:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "unknown: %s" % e)

    def register_app(self, sender, args, invocation):
        if sender in self.app_ids:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "Connection already associated")
        elif sender in self.portal_callers:
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "Registered after a portal call")
        else:
            self.app_ids[sender] = args[0]
            invocation.return_value(None)

    def call_CreateSession(self, sender, args, invocation):
        options = args[0]
        request = self.new_request(sender, options)
        token = options.get("session_handle_token", "s%d" % len(self.sessions))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        if self.mode == "silent-session":
            return
        self.sessions[session] = {"sender": sender, "shortcuts": {},
                                  "reg": [self.export(session, "org.freedesktop.portal.Session")]}
        self.respond(sender, request, 0, {"session_handle": GLib.Variant("s", session)})

    def call_BindShortcuts(self, sender, args, invocation):
        session, shortcuts, _parent, options = args
        request = self.new_request(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        state = self.sessions[session]
        for shortcut_id, props in shortcuts:
            self.binds.append({"session": session, "id": shortcut_id, "description": props.get("description", ""),
                               "preferred_trigger": props.get("preferred_trigger", "")})
        if self.mode == "silent":
            return
        if self.mode == "refuse":
            self.respond(sender, request, 1, {})
            return
        bound = []
        if self.mode != "unbound":
            for shortcut_id, props in shortcuts:
                trigger = self.argument if self.mode == "assign" else props.get("preferred_trigger", "")
                state["shortcuts"][shortcut_id] = {"description": props.get("description", ""), "trigger": trigger}
                bound.append((shortcut_id, self.describe(state["shortcuts"][shortcut_id])))
        self.respond(sender, request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})

    def call_ListShortcuts(self, sender, args, invocation):
        session, options = args
        request = self.new_request(sender, options)
        invocation.return_value(GLib.Variant("(o)", (request,)))
        listed = [(i, self.describe(s)) for i, s in self.sessions[session]["shortcuts"].items()]
        self.respond(sender, request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", listed)})

    @staticmethod
    def describe(shortcut):
        return {"description": GLib.Variant("s", shortcut["description"]),
                "trigger_description": GLib.Variant("s", shortcut["trigger"])}

    def close_session(self, path):
        state = self.sessions.pop(path, None)
        if state is None:
            return
        self.closed.append(path)
        for reg in state["reg"]:
            self.conn.unregister_object(reg)

    def session_with(self, shortcut_id):
        for path, state in self.sessions.items():
            if shortcut_id in state["shortcuts"]:
                return path
        raise KeyError(shortcut_id)

    def control(self, method, args, invocation):
        if method == "SetMode":
            self.mode, self.argument = args
        elif method in ("Activate", "Deactivate"):
            session = self.session_with(args[0])
            self.timestamp += 100
            self.conn.emit_signal(None, PATH, SHORTCUTS, "Activated" if method == "Activate" else "Deactivated",
                                  GLib.Variant("(osta{sv})", (session, args[0], self.timestamp, {})))
        elif method == "ChangeTrigger":
            session = self.session_with(args[0])
            shortcut = self.sessions[session]["shortcuts"][args[0]]
            shortcut["trigger"] = args[1]
            self.conn.emit_signal(None, PATH, SHORTCUTS, "ShortcutsChanged",
                                  GLib.Variant("(oa(sa{sv}))", (session, [(args[0], self.describe(shortcut))])))
        elif method == "State":
            state = {"binds": self.binds, "open": sorted(self.sessions), "closed": self.closed,
                     "requests_closed": self.requests_closed, "app_ids": self.app_ids, "calls": self.calls}
            invocation.return_value(GLib.Variant("(s)", (json.dumps(state),)))
            return
        invocation.return_value(None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-shortcuts", action="store_true")
    parser.add_argument("--registry", action="store_true")
    parser.add_argument("--version", type=int, default=1)
    options = parser.parse_args()

    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(conn, options)
    portal.register(not options.no_shortcuts, options.registry)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("portal_standin: lost the name " + NAME, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(conn, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
