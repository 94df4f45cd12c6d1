#!/usr/bin/python3
"""Prints the accessible names of every object a program shows, one a line, as a screen reader
reads them: through the session's accessibility bus (AT-SPI over D-Bus).

    read-accessible.py [NAME_PREFIX]

With NAME_PREFIX, prints only the names that start with it. Exits 1 when the accessibility bus is
not there."""
import sys

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"


def call(bus, name, path, interface, method, args=None, reply="()"):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 2000, None).unpack()


def main():
    prefix = sys.argv[1] if len(sys.argv) > 1 else ""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    (address,) = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", reply="(s)")
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    (apps,) = call(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", ACCESSIBLE, "GetChildren",
                   reply="(a(so))")
    seen = set()
    todo = list(apps)
    while todo:
        name, path = todo.pop()
        if (name, path) in seen or len(seen) > 5000:
            continue
        seen.add((name, path))
        try:
            (label,) = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", (ACCESSIBLE, "Name")), reply="(v)")
            (children,) = call(bus, name, path, ACCESSIBLE, "GetChildren", reply="(a(so))")
        except GLib.Error:
            continue
        if label and label.startswith(prefix):
            print(label)
        todo.extend(children)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as error:
        print("read-accessible: %s" % error.message, file=sys.stderr)
        sys.exit(1)
