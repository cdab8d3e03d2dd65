#!/usr/bin/python3
# Whole-program timings on a real Wayland desktop: headless sway with two outputs (1920×1080 at
# scale 1 and 1280×1024 at scale 2 beside it, so that the portal answers with one 5120×2160 PNG),
# the real portal frontend and its wlroots backend, started by the tests' own wayland-stack.sh.
#   - a bare portal Screenshot request, from starting a small client until it has the answer;
#   - `ivoreld capture region` to a running instance, from the command until the compositor has
#     mapped the overlays of both outputs (sway's window events);
#   - `ivoreld capture screen --action save`, from the command until the file is complete;
#   - the running instance's memory (PSS) while the overlays are up, against before the capture.
# The program's own figures are reported with the portal's median taken off. Runs of a baseline
# build (e.g. the main branch's) are interleaved with ours.
#   bench/wayland-capture.py build-release/ivoreld [runs] [baseline/ivoreld]
# Needs sway, xdg-desktop-portal(-wlr), pipewire and python3-dbus, as the Wayland tests do.
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests/capture/wayland"))
from benchtools import complete_pngs, pss_mb  # noqa: E402
from virtual_input import BTN_RIGHT, VirtualInput  # noqa: E402

# The portal's wlroots backend always writes /tmp/out.png: another desktop of this kind on the
# machine (a test run) would take our files and we theirs. As root the run gets a /tmp of its own.
if os.getuid() == 0 and not os.environ.get("IVORELD_BENCH_PRIVATE_TMP"):
    os.environ["IVORELD_BENCH_PRIVATE_TMP"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          'mount -t tmpfs tmpfs /tmp && exec "$0" "$@"', sys.executable, *sys.argv])
binaries = [os.path.realpath(sys.argv[1])]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
if len(sys.argv) > 3:
    binaries.append(os.path.realpath(sys.argv[3]))

# A client that asks the portal for one screenshot and exits once it has the answer.
BARE_REQUEST = r"""
import os, dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
sender = bus.get_unique_name()[1:].replace(".", "_")
path = f"/org/freedesktop/portal/desktop/request/{sender}/bench"
loop = GLib.MainLoop()
def answered(code, results):
    uri = str(results.get("uri", ""))
    if uri.startswith("file://"):
        os.remove(uri[7:])
    os._exit(0 if code == 0 else 1)
bus.add_signal_receiver(lambda c, r: (answered(c, r)), "Response", "org.freedesktop.portal.Request", path=path)
portal = bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")
portal.Screenshot("", {"handle_token": "bench", "interactive": False},
                  dbus_interface="org.freedesktop.portal.Screenshot")
loop.run()
"""


class Desktop:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="ivoreld-wl-bench.")
        self.stack = subprocess.Popen([os.path.join(top, "tests/capture/wayland/wayland-stack.sh"), self.dir],
                                      stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env_file = os.path.join(self.dir, "env")
        for _ in range(400):
            if os.path.exists(env_file):
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the Wayland desktop did not start")
        self.env = dict(os.environ)
        with open(env_file) as lines:
            for line in lines:
                key, _, value = line.strip().partition("=")
                self.env[key] = value
        self.swaymsg("output", "HEADLESS-1", "resolution", "1920x1080", "position", "0", "0")
        self.swaymsg("create_output")
        self.swaymsg("output", "HEADLESS-2", "resolution", "1280x1024", "position", "1920", "0", "scale", "2")
        time.sleep(0.5)
        # The layout is 1920 + 640 logical pixels wide.
        self.pointer = VirtualInput(self.env["WAYLAND_DISPLAY"], (2560, 1080))

    def swaymsg(self, *arguments):
        return subprocess.run(["swaymsg", *arguments], env=self.env, check=True, capture_output=True).stdout

    def close(self):
        self.pointer.close()
        self.stack.stdin.close()
        self.stack.wait(30)
        shutil.rmtree(self.dir, ignore_errors=True)


class WindowEvents:
    """sway's window events as they come, with the time each arrived."""

    def __init__(self, env):
        self.events = queue.Queue()
        self.process = subprocess.Popen(["swaymsg", "-t", "subscribe", "-m", '["window"]'], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.events.put((time.perf_counter(), json.loads(line)))

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def wait_for(self, pid, change, count, timeout=20):
        """The time at which the `count`th window event of this kind ("new": mapped) came for the process."""
        deadline = time.perf_counter() + timeout
        seen = 0
        while True:
            when, event = self.events.get(timeout=max(deadline - time.perf_counter(), 0.01))
            if event.get("change") == change and event.get("container", {}).get("pid") == pid:
                seen += 1
                if seen == count:
                    return when

    def close(self):
        self.process.terminate()
        self.process.wait()


class Instance:
    def __init__(self, binary, desktop):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="ivoreld-wl-home.")
        self.captures = os.path.join(self.home, "captures")
        os.makedirs(self.captures)
        env = dict(desktop.env)
        env.update(HOME=f"{self.home}/home", XDG_DATA_HOME=f"{self.home}/data", XDG_CONFIG_HOME=f"{self.home}/config",
                   XDG_CACHE_HOME=f"{self.home}/cache", QT_QPA_PLATFORM="wayland")
        os.makedirs(f"{self.home}/config/Tarvona")
        with open(f"{self.home}/config/Tarvona/Ivoreld.conf", "w") as conf:
            conf.write(f"""[capture]
saveToDisk=true
copyImageToClipboard=false
uploadAfterCapture=false
showNotifications=false
saveDirectory={self.captures}
imageFormat=png
keyHintSeen=true
[onboarding]
done=true
[updates]
check=false
""")
        self.env = env
        self.process = subprocess.Popen([binary, "--background"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        # The resident program is the one the launcher starts in its place.
        log = f"{self.home}/data/Tarvona/Ivoreld/logs/ivoreld.log"
        for _ in range(200):
            if os.path.exists(log) and os.path.getsize(log) > 0:
                break
            time.sleep(0.05)
        time.sleep(1.5)
        self.pid = self.resident_pid()

    def resident_pid(self):
        found = subprocess.run(["pgrep", "-n", "-f", "^" + self.binary + "-app"], capture_output=True, text=True)
        if found.stdout.strip():
            return int(found.stdout.split()[0])
        return self.process.pid

    def log_tail(self):
        with open(f"{self.home}/data/Tarvona/Ivoreld/logs/ivoreld.log", errors="replace") as log:
            return "".join(log.readlines()[-15:])

    def command(self, *arguments):
        subprocess.run([self.binary, *arguments], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        self.command("quit")
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


def bare_portal(desktop):
    began = time.perf_counter()
    subprocess.run(["/usr/bin/python3", "-c", BARE_REQUEST], env=desktop.env, check=True)
    return (time.perf_counter() - began) * 1000


def overlay_shown(desktop, instance, events):
    """Milliseconds until both overlays are mapped, and the PSS (MB) while they are up."""
    events.drain()
    began = time.perf_counter()
    subprocess.Popen([instance.binary, "capture", "region"], env=instance.env, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    shown = events.wait_for(instance.pid, "new", 2)
    time.sleep(0.5)
    memory = pss_mb(instance.pid)
    # A right click with nothing selected ends the capture.
    desktop.pointer.move(960, 540)
    time.sleep(0.05)
    desktop.pointer.click(BTN_RIGHT)
    events.wait_for(instance.pid, "close", 2)
    time.sleep(0.5)
    return (shown - began) * 1000, memory


def screen_saved(instance):
    before = complete_pngs(instance.captures)
    began = time.perf_counter()
    instance.command("capture", "screen", "--action", "save")
    while not (complete_pngs(instance.captures) - before):
        if time.perf_counter() - began > 20:
            raise RuntimeError("no file was saved; the program's log ends:\n" + instance.log_tail())
        time.sleep(0.002)
    return (time.perf_counter() - began) * 1000


def main():
    desktop = Desktop()
    events = WindowEvents(desktop.env)
    try:
        instances = [Instance(binary, desktop) for binary in binaries]
        portal, overlay, save, memory = [], {b: [] for b in binaries}, {b: [] for b in binaries}, {}
        idle = {instance.binary: pss_mb(instance.pid) for instance in instances}
        bare_portal(desktop)
        for run in range(runs):
            portal.append(bare_portal(desktop))
            for instance in instances:
                elapsed, pss = overlay_shown(desktop, instance, events)
                overlay[instance.binary].append(elapsed)
                memory.setdefault(instance.binary, []).append(pss)
                save[instance.binary].append(screen_saved(instance))
                time.sleep(0.3)
            portal.append(bare_portal(desktop))
        bare = statistics.median(portal)
        print(f"bare portal request: median {bare:.0f} ms (min {min(portal):.0f}, max {max(portal):.0f}, "
              f"{len(portal)} runs)")
        # The combined image and one copy of each screen.
        bound = (5120 * 2160 + 1920 * 1080 + 1280 * 1024) * 4 / 2**20
        for instance in instances:
            name = instance.binary
            shown, saved = statistics.median(overlay[name]), statistics.median(save[name])
            print(f"{name}:")
            print(f"  capture region -> overlays mapped on both outputs: median {shown:.0f} ms, minus the portal "
                  f"{shown - bare:.0f} ms (min {min(overlay[name]):.0f}, max {max(overlay[name]):.0f})")
            print(f"  capture screen --action save -> complete file: median {saved:.0f} ms, minus the portal "
                  f"{saved - bare:.0f} ms (min {min(save[name]):.0f}, max {max(save[name]):.0f})")
            print(f"  PSS idle {idle[name]:.0f} MiB, with the overlays up median {statistics.median(memory[name]):.0f} "
                  f"MiB (+{statistics.median(memory[name]) - idle[name]:.0f}; combined image + screens = "
                  f"{bound:.0f} MiB)")
        for instance in instances:
            instance.close()
    finally:
        events.close()
        desktop.close()


main()
