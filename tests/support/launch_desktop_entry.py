#!/usr/bin/python3
# Launches a desktop entry file the way GLib-based desktops do. Exit 2 when GLib rejects it.
#   launch_desktop_entry.py ENTRY [--action NAME] [FILE...]
# Files are handed over as a file manager's "Open With" does; an action is one of the entry's
# desktop actions, as a launcher's right-click menu starts it.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

arguments = sys.argv[2:]
action = None
if arguments[:1] == ["--action"]:
    action = arguments[1]
    arguments = arguments[2:]

app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if app is None:
    print("rejected")
    sys.exit(2)
if action is not None:
    if action not in app.list_actions():
        print("no such action")
        sys.exit(3)
    app.launch_action(action, None)
    sys.exit(0)
files = [Gio.File.new_for_path(path) for path in arguments]
sys.exit(0 if app.launch(files, None) else 1)
