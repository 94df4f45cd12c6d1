#!/usr/bin/python3
"""Prints the accessible names of every object a program shows, one a line, as a screen reader
reads them: through the session's accessibility bus (AT-SPI over D-Bus).

    read-accessible.py [NAME_PREFIX]
    read-accessible.py --wait NAME

With NAME_PREFIX, prints only the names that start with it. With --wait, reads again and again
until an object is named exactly NAME, then prints the wall-clock time it was seen at (seconds
since the epoch); exits 1 when that takes more than 60 s. Exits 1 when the accessibility bus is not
there."""
import sys
import time

from gi.repository import Gio, GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"


def call(bus, name, path, interface, method, args=None, reply="()"):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 2000, None).unpack()


def names(prefix):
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
            yield label
        todo.extend(children)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--wait":
        wanted = sys.argv[2]
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if wanted in names(wanted):
                print("%.3f" % time.time())
                return 0
        return 1
    for label in names(sys.argv[1] if len(sys.argv) > 1 else ""):
        print(label)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as error:
        print("read-accessible: %s" % error.message, file=sys.stderr)
        sys.exit(1)
