#!/usr/bin/python3
"""The one piece of a desktop the wlroots portal backend leaves out: org.freedesktop.impl.portal.Access.

xdg-desktop-portal 1.16 offers Screenshot only when some backend also provides Access. This
answers every access question with yes, under org.freedesktop.impl.portal.desktop.ivoreldaccess.
"""
import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.ivoreldaccess'
PATH = '/org/freedesktop/portal/desktop'


class Access(dbus.service.Object):
    @dbus.service.method('org.freedesktop.impl.portal.Access', in_signature='osssssa{sv}', out_signature='ua{sv}')
    def AccessDialog(self, handle, app_id, parent, title, subtitle, body, options):
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
Access(session, PATH)
name = dbus.service.BusName(NAME, session)
GLib.MainLoop().run()
