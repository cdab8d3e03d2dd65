#!/usr/bin/python3
# Publishes the desktop's colour-scheme preference the way the desktop portal's Settings
# interface does, and lets the test change it.
# Usage: fake_portal_settings.py <color-scheme value, or "absent" for a desktop without one>
# Control (interface com.tarvona.test.Settings): SetColorScheme(u) stores the value and emits
# SettingChanged; EmitUnrelated() emits a change of some other setting.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
state = {"scheme": None if sys.argv[1] == "absent" else int(sys.argv[1])}


def not_found():
    return dbus.exceptions.DBusException(
        "Requested setting not found", name="org.freedesktop.portal.Error.NotFound")


class Desktop(dbus.service.Object):
    # Read answers with the value wrapped in a second variant, as the portal always has.
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, group, key):
        if group == APPEARANCE and key == "color-scheme" and state["scheme"] is not None:
            return dbus.UInt32(state["scheme"], variant_level=2)
        raise not_found()

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, group, key):
        if group == APPEARANCE and key == "color-scheme" and state["scheme"] is not None:
            return dbus.UInt32(state["scheme"], variant_level=1)
        raise not_found()

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, group, key, value):
        pass

    @dbus.service.method("com.tarvona.test.Settings", in_signature="u", out_signature="")
    def SetColorScheme(self, value):
        state["scheme"] = int(value)
        self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(value, variant_level=1))

    @dbus.service.method("com.tarvona.test.Settings", in_signature="", out_signature="")
    def EmitUnrelated(self):
        self.SettingChanged(APPEARANCE, "accent-color", dbus.UInt32(1, variant_level=1))
        self.SettingChanged("org.gnome.desktop.interface", "color-scheme", dbus.UInt32(1, variant_level=1))


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
Desktop(bus, "/org/freedesktop/portal/desktop")
print("ready", flush=True)
GLib.MainLoop().run()
