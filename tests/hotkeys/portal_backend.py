#!/usr/bin/python3
"""A small desktop backend for the real xdg-desktop-portal frontend, for tests.

Owns org.freedesktop.impl.portal.desktop.ivoreldtest and implements
org.freedesktop.impl.portal.Screenshot and org.freedesktop.impl.portal.Access (the frontend
offers Screenshot only when a backend also provides Access). The frontend finds it through
portals/ivoreldtest.portal with XDG_DESKTOP_PORTAL_DIR and XDG_CURRENT_DESKTOP=ivoreldtest.

How Screenshot answers is a JSON object set through org.ivoreld.test.PortalBackend.SetBehaviour:
  {"code": 0, "results": {"uri": "file:///..."}}  answer at once
  {"hold": true}                                   never answer; wait for Request.Close
Calls returns JSON: ["Screenshot", handle, options], ["Close", handle].
"""
import json

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.ivoreldtest'
PATH = '/org/freedesktop/portal/desktop'
SCREENSHOT = 'org.freedesktop.impl.portal.Screenshot'
ACCESS = 'org.freedesktop.impl.portal.Access'
REQUEST = 'org.freedesktop.impl.portal.Request'
CONTROL = 'org.ivoreld.test.PortalBackend'


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.calls = []
        self.behaviour = {}

    @dbus.service.method(SCREENSHOT, in_signature='ossa{sv}', out_signature='ua{sv}',
                         async_callbacks=('reply', 'error'))
    def Screenshot(self, handle, app_id, parent_window, options, reply=None, error=None):
        self.calls.append(['Screenshot', str(handle), {str(k): str(v) for k, v in options.items()}])
        if self.behaviour.get('hold'):
            return
        results = {str(k): dbus.String(v, variant_level=1) for k, v in self.behaviour.get('results', {}).items()}
        reply(dbus.UInt32(int(self.behaviour.get('code', 0))), dbus.Dictionary(results, signature='sv'))

    @dbus.service.method(ACCESS, in_signature='osssssa{sv}', out_signature='ua{sv}')
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options):
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return dbus.UInt32(2)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'version': dbus.UInt32(2)}

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetBehaviour(self, text):
        self.behaviour = json.loads(str(text))

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)


class Requests(dbus.service.FallbackObject):
    """The frontend closes the backend's request object when the application closes its own."""

    def __init__(self, bus, backend):
        super().__init__(bus, PATH + '/request')
        self.backend = backend

    @dbus.service.method(REQUEST, in_signature='', out_signature='', rel_path_keyword='rel')
    def Close(self, rel=None):
        self.backend.calls.append(['Close', PATH + '/request' + rel])


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
backend = Backend(session)
Requests(session, backend)
name = dbus.service.BusName(NAME, session, do_not_queue=True)
print('portal backend ready', flush=True)
GLib.MainLoop().run()
