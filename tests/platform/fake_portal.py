#!/usr/bin/python3
"""A stand-in for the desktop portal service, for what no real desktop does on demand.

Owns org.freedesktop.portal.Desktop on the session bus given by DBUS_SESSION_BUS_ADDRESS and
serves org.freedesktop.portal.Screenshot.Screenshot like the portal does: the method returns a
request object path built from the caller's unique name and its "handle_token", and the answer
follows as a Request.Response signal on that path, sent to the caller only.

How it answers is a JSON object, set at start with FAKE_PORTAL_BEHAVIOUR or later through
org.ivoreld.test.FakePortal.SetBehaviour:
  code      response code (default 0)
  results   results map of strings (default {})
  delay_ms  time between the method reply and the Response (default 50)
  mode      "normal"        reply, then Response after delay_ms
            "before_reply"  Response first, then the method reply
            "other_path"    reply with a path other than the expected one, answer there
            "twice"         the Response is sent two times
            "dbus_error"    the call fails with org.freedesktop.DBus.Error.Failed "fake failure"
            "never"         reply, but never answer
FAKE_PORTAL_NO_REGISTRY=1 leaves out org.freedesktop.host.portal.Registry.

Everything it sees and sends is recorded and returned as JSON by FakePortal.Calls:
["Register", app_id], ["Screenshot", sender, options], ["Response", path, code],
["Close", path].
"""
import json
import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
REQUEST = 'org.freedesktop.portal.Request'
SCREENSHOT = 'org.freedesktop.portal.Screenshot'
REGISTRY = 'org.freedesktop.host.portal.Registry'
CONTROL = 'org.ivoreld.test.FakePortal'


def plain(value):
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    return str(value)


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.calls = []
        text = os.environ.get('FAKE_PORTAL_BEHAVIOUR')
        self.behaviour = json.loads(text) if text else {}

    def send_response(self, path, code, results, destination):
        message = dbus.lowlevel.SignalMessage(path, REQUEST, 'Response')
        message.append(dbus.UInt32(code), dbus.Dictionary(results, signature='sv'), signature='ua{sv}')
        message.set_destination(destination)
        self.bus.send_message(message)
        self.calls.append(['Response', path, code])

    @dbus.service.method(SCREENSHOT, in_signature='sa{sv}', out_signature='o', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def Screenshot(self, parent_window, options, sender=None, reply=None, error=None):
        self.calls.append(['Screenshot', str(sender), {str(k): plain(v) for k, v in options.items()}])
        token = str(options.get('handle_token', 'missing'))
        path = '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), token)
        b = self.behaviour
        code = int(b.get('code', 0))
        results = {str(k): dbus.String(v) for k, v in b.get('results', {}).items()}
        mode = b.get('mode', 'normal')
        delay = int(b.get('delay_ms', 50))

        if mode == 'dbus_error':
            error(dbus.exceptions.DBusException('fake failure', name='org.freedesktop.DBus.Error.Failed'))
            return
        if mode == 'before_reply':
            self.send_response(path, code, results, sender)
            reply(dbus.ObjectPath(path))
            return
        if mode == 'other_path':
            path = '%s/request/elsewhere/%s' % (PATH, token)
        reply(dbus.ObjectPath(path))
        if mode == 'never':
            return

        def answer():
            self.send_response(path, code, results, sender)
            if mode == 'twice':
                self.send_response(path, code, results, sender)
            return False
        GLib.timeout_add(delay, answer)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetBehaviour(self, text):
        self.behaviour = json.loads(str(text))

    @dbus.service.method(CONTROL, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.calls)


class RequestObjects(dbus.service.FallbackObject):
    """Accepts Request.Close on every request path and records it."""

    def __init__(self, bus, portal):
        super().__init__(bus, PATH + '/request')
        self.portal = portal

    @dbus.service.method(REQUEST, in_signature='', out_signature='', rel_path_keyword='rel')
    def Close(self, rel=None):
        self.portal.calls.append(['Close', PATH + '/request' + rel])


def with_registry(base):
    def Register(self, app_id, options):
        self.calls.append(['Register', str(app_id)])
    # dbus-python collects the methods of a class when the class is made.
    return type('PortalWithRegistry', (base,),
                {'Register': dbus.service.method(REGISTRY, in_signature='sa{sv}', out_signature='')(Register)})


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
portal_class = Portal if os.environ.get('FAKE_PORTAL_NO_REGISTRY') == '1' else with_registry(Portal)
portal = portal_class(session)
RequestObjects(session, portal)
name = dbus.service.BusName(SERVICE, session, do_not_queue=True)
print('fake portal ready', flush=True)
GLib.MainLoop().run()
