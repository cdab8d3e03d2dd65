#!/usr/bin/python3
"""A small desktop backend for the real xdg-desktop-portal frontend, for tests.

Owns org.freedesktop.impl.portal.desktop.ivoreldtest and implements
org.freedesktop.impl.portal.Screenshot, org.freedesktop.impl.portal.Access (the frontend
offers Screenshot only when a backend also provides Access) and
org.freedesktop.impl.portal.GlobalShortcuts and org.freedesktop.impl.portal.Background (no desktop
of this system offers them). The frontend
finds it through portals/ivoreldtest.portal with XDG_DESKTOP_PORTAL_DIR and
XDG_CURRENT_DESKTOP=ivoreldtest.

How it answers is a JSON object set through org.ivoreld.test.PortalBackend.SetBehaviour:
  {"code": 0, "results": {"uri": "file:///..."}}  Screenshot answers at once
  {"hold": true}                                   Screenshot never answers; waits for Request.Close
  {"create": {"code": 1}}, {"bind": {"code": 2}}    CreateSession / BindShortcuts answer so
  {"create": {"hold": true}}, {"bind": {...}}       ... or never answer
  {"access": {"code": 2}}                          AccessDialog answers so (default: allowed)
  {"autostart": false}                             EnableAutostart leaves the entry as it was
                                                   (default: it does what it was asked)
Calls returns JSON: ["Screenshot", handle, options], ["Close", handle],
["CreateSession", handle, session, options], ["BindShortcuts", handle, session,
[[id, options], ...]], ["SessionClose", session], ["AccessDialog", app_id, title, subtitle, body],
["EnableAutostart", app_id, enable, [commandline...], flags].
Activate(session, id, token) sends Activated for a shortcut; EndSession(session) closes a session
from the desktop's side.
"""
import json
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.ivoreldtest'
PATH = '/org/freedesktop/portal/desktop'
SCREENSHOT = 'org.freedesktop.impl.portal.Screenshot'
SHORTCUTS = 'org.freedesktop.impl.portal.GlobalShortcuts'
SESSION = 'org.freedesktop.impl.portal.Session'
ACCESS = 'org.freedesktop.impl.portal.Access'
BACKGROUND = 'org.freedesktop.impl.portal.Background'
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

    def answer(self, kind, reply, results=None):
        behaviour = self.behaviour.get(kind, {})
        if behaviour.get('hold'):
            return
        reply(dbus.UInt32(int(behaviour.get('code', 0))), dbus.Dictionary(results or {}, signature='sv'))

    @dbus.service.method(SHORTCUTS, in_signature='oosa{sv}', out_signature='ua{sv}',
                         async_callbacks=('reply', 'error'))
    def CreateSession(self, handle, session, app_id, options, reply=None, error=None):
        self.calls.append(['CreateSession', str(handle), str(session), {str(k): str(v) for k, v in options.items()}])
        self.answer('create', reply)

    @dbus.service.method(SHORTCUTS, in_signature='ooa(sa{sv})sa{sv}', out_signature='ua{sv}',
                         async_callbacks=('reply', 'error'))
    def BindShortcuts(self, handle, session, shortcuts, parent_window, options, reply=None, error=None):
        listed = [[str(i), {str(k): str(v) for k, v in o.items()}] for i, o in shortcuts]
        self.calls.append(['BindShortcuts', str(handle), str(session), listed])
        self.answer('bind', reply, {'shortcuts': dbus.Array(shortcuts, signature='(sa{sv})')})

    @dbus.service.method(SHORTCUTS, in_signature='oo', out_signature='ua{sv}')
    def ListShortcuts(self, handle, session):
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(CONTROL, in_signature='sss', out_signature='')
    def Activate(self, session, shortcut_id, token):
        options = {'activation_token': dbus.String(token, variant_level=1)} if token else {}
        message = dbus.lowlevel.SignalMessage(PATH, SHORTCUTS, 'Activated')
        message.append(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(int(time.time() * 1000)),
                       dbus.Dictionary(options, signature='sv'), signature='osta{sv}')
        self.connection.send_message(message)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def EndSession(self, session):
        self.connection.send_message(dbus.lowlevel.SignalMessage(session, SESSION, 'Closed'))

    @dbus.service.method(ACCESS, in_signature='osssssa{sv}', out_signature='ua{sv}')
    def AccessDialog(self, handle, app_id, parent_window, title, subtitle, body, options):
        self.calls.append(['AccessDialog', str(app_id), str(title), str(subtitle), str(body)])
        code = int(self.behaviour.get('access', {}).get('code', 0))
        return dbus.UInt32(code), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(BACKGROUND, in_signature='', out_signature='a{sv}')
    def GetAppState(self):
        return dbus.Dictionary({}, signature='sv')

    @dbus.service.method(BACKGROUND, in_signature='osu', out_signature='ua{sv}')
    def NotifyBackground(self, handle, app_id, name):
        # 1: let the application keep running in the background.
        return dbus.UInt32(0), dbus.Dictionary({'result': dbus.UInt32(1)}, signature='sv')

    @dbus.service.method(BACKGROUND, in_signature='sbasu', out_signature='b')
    def EnableAutostart(self, app_id, enable, commandline, flags):
        self.calls.append(['EnableAutostart', str(app_id), bool(enable), [str(word) for word in commandline],
                           int(flags)])
        # The answer is whether the application starts at login now.
        changed = self.behaviour.get('autostart', True)
        return dbus.Boolean(bool(enable) == bool(changed))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return dbus.UInt32(1 if interface == SHORTCUTS else 2)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'version': dbus.UInt32(2)}

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetBehaviour(self, text):
        self.behaviour = json.loads(str(text))

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)


class Sessions(dbus.service.FallbackObject):
    """The frontend closes the backend's session object when the application closes its own."""

    def __init__(self, bus, backend):
        super().__init__(bus, PATH + '/session')
        self.backend = backend

    @dbus.service.method(SESSION, in_signature='', out_signature='', rel_path_keyword='rel')
    def Close(self, rel=None):
        self.backend.calls.append(['SessionClose', PATH + '/session' + rel])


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
Sessions(session, backend)
name = dbus.service.BusName(NAME, session, do_not_queue=True)
print('portal backend ready', flush=True)
GLib.MainLoop().run()
