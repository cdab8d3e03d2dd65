#!/usr/bin/python3
# Time from `ivoreld capture screen --action pin` sent to the resident program until the pin's
# window is mapped on a 1920×1080 screen (openbox, grey root window), side by side with
# `--action copy` until the image is pasteable (the clipboard offers image/png), runs interleaved;
# medians. Both include the program's fixed 200 ms wait between hiding its windows and grabbing.
# The pin shows the screen it was taken of, so its painting cannot be told apart by the screen's
# pixels: the time is taken at the map, and Qt paints a newly exposed window in the same turn.
# Then the resident program's PSS before a pin (after the copy before it), with one, and after it
# was closed.
#
# Run inside scripts/with-services (for the session bus):
#   scripts/with-services bench/pin-vs-copy.py build/ivoreld 15
# Needs Xvfb, openbox, xdotool, xsetroot, xclip and python3-xlib.
import os
import statistics
import subprocess
import sys
import tempfile
import time

import Xlib.error
from Xlib import X, display as xdisplay

from benchtools import private_home, pss_mb, stop_all, x_server

binary, runs = os.path.realpath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 11
PIN_TITLE = "Pinned image — Ivoreld"


def start(command, env):
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def pins(x):
    """The viewable pin windows (the client windows openbox has framed)."""
    found = []
    for frame in x.screen().root.query_tree().children:
        # Windows come and go while the tree is walked (the overlay, hidden helpers): one that
        # is gone by the time it is asked about is simply not a pin.
        try:
            if frame.get_attributes().map_state != X.IsViewable:
                continue
            for window in [frame] + frame.query_tree().children:
                name = window.get_full_text_property(x.intern_atom("_NET_WM_NAME"))
                if name == PIN_TITLE and window.get_attributes().map_state == X.IsViewable:
                    found.append(window)
        except Xlib.error.XError:
            continue
    return found


def wait_for(condition, what, limit=10):
    began = time.perf_counter()
    while not condition():
        if time.perf_counter() - began > limit:
            raise RuntimeError(f"no {what} after {limit} s")
        time.sleep(0.001)
    return (time.perf_counter() - began) * 1000


def main():
    home = tempfile.mkdtemp(prefix="ivoreld-pin-bench.")
    env = dict(os.environ)
    processes = [x_server("1920x1080", env)]
    try:
        processes.append(start(["openbox", "--sm-disable"], env))
        time.sleep(0.5)
        subprocess.run(["xsetroot", "-solid", "#808080"], env=env, check=True)
        private_home(env, home)
        config = os.path.join(env["XDG_CONFIG_HOME"], "Tarvona")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "Ivoreld.conf"), "w") as file:
            file.write("[capture]\nsaveToDisk=false\ncopyImageToClipboard=false\nuploadAfterCapture=false\n"
                       "showNotifications=false\n[onboarding]\ndone=true\n[updates]\ncheck=false\n")
        env["QT_QPA_PLATFORM"] = "xcb"
        ours = start([binary, "--background"], env)
        processes.append(ours)
        log = os.path.join(env["XDG_DATA_HOME"], "Tarvona", "Ivoreld", "logs", "ivoreld.log")
        wait_for(lambda: os.path.exists(log) and "Keychain read" in open(log, errors="replace").read(), "start", 20)
        # Without a tray the main window shows: it goes out of the way.
        time.sleep(1)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ivoreld$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowminimize", found[0]], env=env)
        time.sleep(1.5)
        x = xdisplay.Display(env["DISPLAY"])

        def pasteable():
            targets = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], env=env,
                                     capture_output=True, text=True).stdout
            return "image/png" in targets

        pin_times, copy_times = [], []
        before_pss = pinned_pss = closed_pss = 0.0
        for run in range(runs):
            before_pss = pss_mb(ours.pid)
            began = time.perf_counter()
            subprocess.Popen([binary, "capture", "screen", "--action", "pin"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: bool(pins(x)), "pin")
            pin_times.append((time.perf_counter() - began) * 1000)
            time.sleep(0.5)
            pinned_pss = pss_mb(ours.pid)
            subprocess.run(["xdotool", "key", "Escape"], env=env, check=True)
            wait_for(lambda: not pins(x), "closed pin")
            time.sleep(0.8)
            closed_pss = pss_mb(ours.pid)

            # Something else owns the clipboard first, so that only the new image counts.
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"x", env=env, check=True)
            began = time.perf_counter()
            subprocess.Popen([binary, "capture", "screen", "--action", "copy"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(pasteable, "image on the clipboard")
            copy_times.append((time.perf_counter() - began) * 1000)
            time.sleep(0.8)
        x.close()
        print(f"1920x1080, {runs} runs interleaved:")
        print(f"  capture screen --action pin  -> pin mapped:        median {statistics.median(pin_times):6.0f} ms"
              f"  (min {min(pin_times):.0f}, max {max(pin_times):.0f})")
        print(f"  capture screen --action copy -> image pasteable:   median {statistics.median(copy_times):6.0f} ms"
              f"  (min {min(copy_times):.0f}, max {max(copy_times):.0f})")
        print(f"  PSS: before a pin {before_pss:.1f} MB, with a full-screen pin {pinned_pss:.1f} MB, "
              f"after closing it {closed_pss:.1f} MB (last run)")
    finally:
        stop_all(processes)


main()
