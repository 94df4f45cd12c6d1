#!/usr/bin/python3
"""A Secret Service that takes every call and never answers, as a keyring does while it waits behind
an unlock prompt nobody sees: whatever asks it waits until its own time-out.

    silent-secret-service.py LOG

Owns org.freedesktop.secrets on the session bus and writes the interface and member of each call it
swallows to LOG, one a line, so a test knows when a caller is waiting.
"""
import sys

from gi.repository import Gio, GLib

log = open(sys.argv[1], "a", buffering=1)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def swallow(connection, message, incoming):
    # Runs on GDBus's own thread, before any handler could answer: a call dropped here is never
    # answered, not even with an error.
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        log.write("%s.%s\n" % (message.get_interface(), message.get_member()))
        return None
    return message


bus.add_filter(swallow)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
