#!/usr/bin/python3
# Answers the portal's interface-version queries on the session bus, and nothing else.
# Usage: fake_portal_versions.py org.freedesktop.portal.Screenshot=2 [...]
# An interface not named answers with the error a real portal gives for an unknown interface.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

VERSIONS = dict((name, int(value)) for name, value in (arg.split("=") for arg in sys.argv[1:]))


class Desktop(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if prop == "version" and interface in VERSIONS:
            return dbus.UInt32(VERSIONS[interface])
        raise dbus.exceptions.DBusException(
            "No such interface " + interface, name="org.freedesktop.DBus.Error.InvalidArgs")


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
Desktop(bus, "/org/freedesktop/portal/desktop")
print("ready", flush=True)
GLib.MainLoop().run()
