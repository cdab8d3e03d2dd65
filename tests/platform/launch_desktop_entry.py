#!/usr/bin/python3
# Launches a desktop entry file the way GLib-based desktops do. Exit 2 when GLib rejects it.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
if app is None:
    print("rejected")
    sys.exit(2)
sys.exit(0 if app.launch([], None) else 1)
