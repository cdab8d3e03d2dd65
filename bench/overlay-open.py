#!/usr/bin/python3
# Time from a region capture sent to the resident program until its overlay is on the screen
# (mapped and painted: the X server's pixel under a probe point has changed), side by side with
# the peer program's `flameshot gui` sent to its running daemon, on a 3840×2160 screen and on a
# desktop of two monitors of different sizes (openbox, grey root window). Then the memory of the
# resident program while overlays cover two 3840×2160 monitors, against the snapshot they show,
# and after the capture has ended.
#
# Run inside scripts/with-services (for the session bus):
#   scripts/with-services bench/overlay-open.py build-rel/ivoreld 12 [baseline/ivoreld]
# With a baseline build (e.g. the main branch's), its runs are interleaved with the others and
# compared with ours.
# Needs Xvfb, openbox, xdotool, xsetroot, python3-xlib and, for the comparison, flameshot.
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

from benchtools import private_home, pss_mb, set_monitors, x_server

binary, runs = os.path.realpath(sys.argv[1]), int(sys.argv[2])
baseline = os.path.realpath(sys.argv[3]) if len(sys.argv) > 3 else None
home = tempfile.mkdtemp(prefix="ivoreld-overlay-bench.")
ROOT_GREY = "#808080"


def start(command, env, **kwargs):
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, **kwargs)


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Desktop:
    """An X server with openbox and a grey root window, one monitor layout."""

    def __init__(self, size, monitors):
        self.env = dict(os.environ)
        self.processes = []
        self.processes.append(x_server(size, self.env))
        set_monitors(self.env, monitors)
        self.processes.append(start(["openbox", "--sm-disable"], self.env))
        time.sleep(0.5)
        subprocess.run(["xsetroot", "-solid", ROOT_GREY], env=self.env, check=True)
        self.x = xdisplay.Display(self.env["DISPLAY"])
        self.root = self.x.screen().root

    def pixel(self, point):
        data = self.root.get_image(point[0], point[1], 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return tuple(data[:3])

    def close(self):
        self.x.close()
        for process in reversed(self.processes):
            stop(process)


def time_until_shown(desktop, command, probes, env=None):
    """Milliseconds from starting the command until every probe point has changed colour."""
    subprocess.run(["xdotool", "mousemove", "200", "200"], env=desktop.env, check=True)
    idle = [desktop.pixel(p) for p in probes]
    began = time.perf_counter()
    subprocess.Popen(command, env=env or desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        if all(desktop.pixel(p) != c for p, c in zip(probes, idle)):
            elapsed = (time.perf_counter() - began) * 1000
            break
        if time.perf_counter() - began > 10:
            raise RuntimeError(f"nothing appeared after {command}")
        time.sleep(0.001)
    return elapsed, idle


def close_overlay(desktop, probes, idle):
    subprocess.run(["xdotool", "key", "Escape"], env=desktop.env, check=True)
    began = time.perf_counter()
    while any(desktop.pixel(p) != c for p, c in zip(probes, idle)):
        if time.perf_counter() - began > 10:
            raise RuntimeError("the overlay did not go away")
        time.sleep(0.005)
    time.sleep(0.6)


def configure(env, tag):
    private_home(env, os.path.join(home, tag))
    config = os.path.join(env["XDG_CONFIG_HOME"], "Tarvona")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Ivoreld.conf"), "w") as file:
        file.write("[capture]\nsaveToDisk=false\ncopyImageToClipboard=false\nuploadAfterCapture=false\n"
                   "showNotifications=false\n[onboarding]\ndone=true\n[updates]\ncheck=false\n")
    peer_config = os.path.join(env["XDG_CONFIG_HOME"], "flameshot")
    os.makedirs(peer_config, exist_ok=True)
    with open(os.path.join(peer_config, "flameshot.ini"), "w") as file:
        file.write("[General]\ndisabledTrayIcon=true\nshowStartupLaunchMessage=false\nshowHelp=false\n"
                   "showDesktopNotification=false\nshowSidePanelButton=false\n")
    env["QT_QPA_PLATFORM"] = "xcb"


def start_ours(desktop, program=None):
    process = start([program or binary, "--background"], desktop.env)
    log = os.path.join(desktop.env["XDG_DATA_HOME"], "Tarvona", "Ivoreld", "logs", "ivoreld.log")
    for _ in range(400):
        if os.path.exists(log) and "Keychain read" in open(log, errors="replace").read():
            break
        time.sleep(0.05)
    # Without a tray the main window shows: it goes out of the way of the probe points.
    for _ in range(100):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ivoreld$"], env=desktop.env,
                               capture_output=True, text=True).stdout.split()
        if found:
            subprocess.run(["xdotool", "windowminimize", found[0]], env=desktop.env)
            break
        time.sleep(0.05)
    time.sleep(1)
    return process


def opening(name, size, monitors, probes):
    desktop = Desktop(size, monitors)
    configure(desktop.env, name)
    ours = start_ours(desktop)
    # The baseline is a second resident instance of its own: it runs in a home of its own, on
    # a session bus of its own (the two would otherwise be one single instance).
    base_env = dict(desktop.env)
    if baseline:
        configure(base_env, name + "-baseline")
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             capture_output=True, text=True, check=True).stdout.split()
        base_env["DBUS_SESSION_BUS_ADDRESS"], base_bus = bus[0], int(bus[1])
        base_desktop = type("BaseDesktop", (), {"env": base_env})()
        base = start_ours(base_desktop, baseline)
    peer = start(["flameshot"], desktop.env) if shutil.which("flameshot") else None
    time.sleep(2)
    ours_ms, base_ms, peer_ms = [], [], []
    try:
        # Warm-up of each, then alternating runs.
        for index in range(runs + 1):
            elapsed, idle = time_until_shown(desktop, [binary, "capture", "region"], probes)
            close_overlay(desktop, probes, idle)
            if index:
                ours_ms.append(elapsed)
            if baseline:
                elapsed, idle = time_until_shown(desktop, [baseline, "capture", "region"], probes, base_env)
                close_overlay(desktop, probes, idle)
                if index:
                    base_ms.append(elapsed)
            if peer:
                elapsed, idle = time_until_shown(desktop, ["flameshot", "gui"], probes)
                close_overlay(desktop, probes, idle)
                if index:
                    peer_ms.append(elapsed)
    finally:
        stop(ours)
        if baseline:
            stop(base)
            os.kill(base_bus, 15)
        if peer:
            stop(peer)
        desktop.close()
    ours_median = statistics.median(ours_ms)
    line = f"{name:28} ivoreld median {ours_median:7.1f} ms (min {min(ours_ms):.1f}, max {max(ours_ms):.1f})"
    if peer_ms:
        peer_median = statistics.median(peer_ms)
        goal = 200 + peer_median / 2
        line += (f" | flameshot median {peer_median:7.1f} ms (min {min(peer_ms):.1f}, max {max(peer_ms):.1f})"
                 f" | goal {goal:.1f} ms, ours/goal {ours_median / goal:.2f}, ours/flameshot"
                 f" {ours_median / peer_median:.2f}")
    print(line, flush=True)
    if baseline:
        base_median = statistics.median(base_ms)
        line = f"{'':28} baseline median {base_median:7.1f} ms (min {min(base_ms):.1f}, max {max(base_ms):.1f})"
        if peer_ms:
            line += f" | ours/goal {ours_median / goal:.2f} against baseline/goal {base_median / goal:.2f}"
        print(line + f" | ours/baseline {ours_median / base_median:.2f}", flush=True)


def memory():
    monitors = [("LEFT", "3840/1016x2160/572+0+0", "screen"), ("RIGHT", "3840/1016x2160/572+3840+0", "none")]
    probes = [(1, 1080), (5760, 1080)]
    desktop = Desktop("7680x2160", monitors)
    configure(desktop.env, "memory")
    ours = start_ours(desktop)
    snapshot_mb = 2 * 3840 * 2160 * 4 / 2**20
    rows = []
    try:
        for index in range(runs + 1):
            before = pss_mb(ours.pid)
            _, idle = time_until_shown(desktop, [binary, "capture", "region"], probes)
            time.sleep(0.5)
            during = pss_mb(ours.pid)
            close_overlay(desktop, probes, idle)
            time.sleep(1.0)
            after = pss_mb(ours.pid)
            if index:
                rows.append((before, during, after))
    finally:
        stop(ours)
        desktop.close()
    added = statistics.median(d - b for b, d, _ in rows)
    left = statistics.median(a - b for b, _, a in rows)
    print(f"two 3840x2160 overlays: PSS before {statistics.median(r[0] for r in rows):.1f} MB, during"
          f" {statistics.median(r[1] for r in rows):.1f} MB (+{added:.1f} MB; the snapshot is {snapshot_mb:.1f} MB,"
          f" added - snapshot = {added - snapshot_mb:+.1f} MB), after {statistics.median(r[2] for r in rows):.1f} MB"
          f" ({left:+.1f} MB against before; worst {max(a - b for b, _, a in rows):+.1f} MB)", flush=True)


try:
    # The pointer rests on the first monitor, which the overlay highlights (undimmed, with an
    # accent outline along its edge): the probes are that edge and the middle of the other monitor.
    opening("3840x2160, one monitor", "3840x2160", [], [(1, 1080)])
    opening("two monitors 1280x800+1024x768", "2304x800",
            [("LEFT", "1280/339x800/212+0+0", "screen"), ("RIGHT", "1024/271x768/203+1280+0", "none")],
            [(1, 400), (1800, 400)])
    memory()
finally:
    shutil.rmtree(home, ignore_errors=True)
