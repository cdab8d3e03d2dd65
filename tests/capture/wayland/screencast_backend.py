#!/usr/bin/python3
"""A stand-in for the desktop's screen sharing: org.freedesktop.impl.portal.ScreenCast behind the
real xdg-desktop-portal, for a desktop whose own backend cannot share (the wlroots backend of
Debian 12 needs DMA-BUF, which a compositor without a GPU does not have).

    screencast_backend.py PIDFILE SOURCE_COMMAND...

SelectSources writes what was asked for to SelectSources.log beside PIDFILE, one line a call
("types=1 multiple=0 cursor_mode=2"). Start answers with the response code in the file answer
beside PIDFILE when there is one (1: the user declined in the desktop's dialog); otherwise it runs
SOURCE_COMMAND (a PipeWire video source that prints "node ID WIDTHxHEIGHT") and
answers with its node, as a screen of that size at the desktop's origin; closing the session ends it. SIGUSR1 ends the sharing from the desktop's side: the source
is killed and the session's Closed signal sent, as when a user stops sharing in the desktop.
"""
import os
import signal
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.impl.portal.desktop.ivoreldcast'
PATH = '/org/freedesktop/portal/desktop'
CAST = 'org.freedesktop.impl.portal.ScreenCast'
SESSION = 'org.freedesktop.impl.portal.Session'


class Session(dbus.service.Object):
    def __init__(self, bus, path, backend):
        super().__init__(bus, path)
        self.path = path
        self.backend = backend
        self.source = None

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        self.end(False)

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass

    def end(self, tell):
        if self.source:
            self.source.kill()
            self.source.wait()
            self.source = None
        self.backend.sessions.pop(self.path, None)
        if tell:
            self.Closed(dbus.Dictionary({}, signature='sv'))
        self.remove_from_connection()


class Backend(dbus.service.Object):
    def __init__(self, bus, folder, command):
        super().__init__(bus, PATH)
        self.bus = bus
        self.folder = folder
        self.command = command
        self.sessions = {}

    @dbus.service.method(CAST, in_signature='oosa{sv}', out_signature='ua{sv}')
    def CreateSession(self, handle, session_handle, app_id, options):
        self.sessions[str(session_handle)] = Session(self.bus, str(session_handle), self)
        return dbus.UInt32(0), dbus.Dictionary({'session_id': str(session_handle)}, signature='sv')

    @dbus.service.method(CAST, in_signature='oosa{sv}', out_signature='ua{sv}')
    def SelectSources(self, handle, session_handle, app_id, options):
        asked = ' '.join('%s=%d' % (key, int(options[key])) for key in ('types', 'multiple', 'cursor_mode')
                         if key in options)
        with open(os.path.join(self.folder, 'SelectSources.log'), 'a') as log:
            log.write(asked + '\n')
        return dbus.UInt32(0), dbus.Dictionary({}, signature='sv')

    @dbus.service.method(CAST, in_signature='oossa{sv}', out_signature='ua{sv}')
    def Start(self, handle, session_handle, app_id, parent_window, options):
        session = self.sessions.get(str(session_handle))
        if session is None:
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        try:
            with open(os.path.join(self.folder, 'answer')) as answer:
                return dbus.UInt32(int(answer.read())), dbus.Dictionary({}, signature='sv')
        except FileNotFoundError:
            pass
        session.source = subprocess.Popen(self.command, stdout=subprocess.PIPE, text=True)
        line = session.source.stdout.readline().split()
        if len(line) != 3 or line[0] != 'node':
            return dbus.UInt32(2), dbus.Dictionary({}, signature='sv')
        width, height = (int(n) for n in line[2].split('x'))
        output = {'position': dbus.Struct((dbus.Int32(0), dbus.Int32(0))),
                  'size': dbus.Struct((dbus.Int32(width), dbus.Int32(height))),
                  'source_type': dbus.UInt32(1)}
        streams = dbus.Array([dbus.Struct((dbus.UInt32(int(line[1])), dbus.Dictionary(output, signature='sv')))],
                             signature='(ua{sv})')
        return dbus.UInt32(0), dbus.Dictionary({'streams': streams}, signature='sv')

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return {'AvailableSourceTypes': dbus.UInt32(1), 'AvailableCursorModes': dbus.UInt32(3),
                'version': dbus.UInt32(4)}

    def end_all(self):
        for session in list(self.sessions.values()):
            session.end(True)
        return False


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
backend = Backend(bus, os.path.dirname(os.path.abspath(sys.argv[1])), sys.argv[2:])
with open(sys.argv[1], 'w') as pidfile:
    pidfile.write(str(os.getpid()))
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, backend.end_all)
name = dbus.service.BusName(NAME, bus)
GLib.MainLoop().run()
