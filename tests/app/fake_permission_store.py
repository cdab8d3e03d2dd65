#!/usr/bin/python3
"""A stand-in for the desktop's permission store (org.freedesktop.impl.portal.PermissionStore),
and with FAKE_GNOME_SETTINGS=1 also for GNOME Settings (org.gnome.Settings), whose
org.freedesktop.Application.ActivateAction calls are recorded as
["ActivateAction", action, parameter signature, parameter values...].

Owns the name on the session bus given by DBUS_SESSION_BUS_ADDRESS. DeletePermission(table, id,
app) is recorded and answered; FAKE_PERMISSION_STORE_FAIL=1 makes it fail with
org.freedesktop.portal.Error.NotFound "No entry for screenshot" as a store without that entry
does. The recorded calls come back as JSON from org.ivoreld.test.FakePermissionStore.Calls.
"""
import json
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.PermissionStore'
PATH = '/org/freedesktop/impl/portal/PermissionStore'
CONTROL = 'org.ivoreld.test.FakePermissionStore'


class Store(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.calls = []

    @dbus.service.method(NAME, in_signature='sss', out_signature='')
    def DeletePermission(self, table, entry, app):
        self.calls.append(['DeletePermission', str(table), str(entry), str(app)])
        if os.environ.get('FAKE_PERMISSION_STORE_FAIL') == '1':
            raise dbus.exceptions.DBusException('No entry for screenshot', name='org.freedesktop.portal.Error.NotFound')

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)


def signature(value):
    if isinstance(value, dbus.Struct):
        return '(' + ''.join(signature(v) for v in value) + ')'
    if isinstance(value, dbus.Array):
        return 'a' + (value.signature or '?')
    if isinstance(value, dbus.String):
        return 's'
    return type(value).__name__


class GnomeSettings(dbus.service.Object):
    def __init__(self, bus, store):
        super().__init__(bus, '/org/gnome/Settings')
        self.store = store

    @dbus.service.method('org.freedesktop.Application', in_signature='sava{sv}', out_signature='')
    def ActivateAction(self, action, parameters, platform_data):
        entry = ['ActivateAction', str(action)]
        for parameter in parameters:
            entry.append(signature(parameter))
            if isinstance(parameter, dbus.Struct):
                entry.append(str(parameter[0]))
                entry.extend(str(value) for value in parameter[1])
        self.store.calls.append(entry)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
store = Store(session)
name = dbus.service.BusName(NAME, session)
if os.environ.get('FAKE_GNOME_SETTINGS') == '1':
    settings = GnomeSettings(session, store)
    settings_name = dbus.service.BusName('org.gnome.Settings', session)
GLib.MainLoop().run()
