#!/usr/bin/python3
"""Whole-program editor figures on a real X server (run inside scripts/with-services):

  * `ivoreld edit FILE` of a 3840 x 2160 PNG, sent to a running instance, until the editor
    window is mapped and until its image is painted (the pixel under the window's centre turns
    the image's colour), median of N runs; the same PNG's decoding alone is in
    bench_EditorCanvas (decodePng);
  * memory: the resident instance's PSS before, while the editor holds the image, and after the
    editor is closed.

Usage: bench/editor-open.py path/to/ivoreld [runs]
Needs python3-xlib (Debian) and ImageMagick's convert for the test image.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build-rel/ivoreld")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
colour = (20, 160, 90)

home = tempfile.mkdtemp(prefix="ivoreld-editor-bench.")
env = dict(os.environ)
env.update(HOME=f"{home}/home", XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
           XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run", QT_QPA_PLATFORM="xcb")
for folder in ("home", "data", "config/Tarvona", "cache", "run"):
    os.makedirs(f"{home}/{folder}", exist_ok=True)
os.chmod(f"{home}/run", 0o700)
with open(f"{home}/config/Tarvona/Ivoreld.conf", "w") as settings:
    settings.write("[onboarding]\ndone=true\n[updates]\ncheck=false\n")

# A screen-sized image: one flat colour (the colour the probe waits for) with noise bands, so
# that decoding is not trivially cheap.
image = f"{home}/big.png"
subprocess.run(["convert", "-size", "3840x2160", f"xc:rgb{colour}",
                "(", "-size", "3840x400", "plasma:fractal", ")", "-gravity", "north", "-composite",
                "(", "-size", "3840x400", "plasma:fractal", ")", "-gravity", "south", "-composite",
                image], check=True)

log = f"{home}/data/Tarvona/Ivoreld/logs/ivoreld.log"
primary = subprocess.Popen([binary, "--background"], env=env, stderr=subprocess.DEVNULL)


def wait_for(predicate, timeout=20.0, step=0.002):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise RuntimeError("timed out")


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


try:
    wait_for(lambda: os.path.exists(log) and b"resident instance" in open(log, "rb").read())
    x = display.Display()
    root = x.screen().root
    name_atom = x.intern_atom("_NET_WM_NAME")
    title = "big.png — Ivoreld"

    def editor_window():
        for child in root.query_tree().children:
            try:
                if child.get_attributes().map_state != X.IsViewable:
                    continue
                stack = [child]
                while stack:
                    window = stack.pop()
                    prop = window.get_full_property(name_atom, 0)
                    if prop is not None and prop.value.decode("utf-8", "replace") == title:
                        return window
                    stack.extend(window.query_tree().children)
            except Exception:
                continue
        return None

    def painted(window):
        geometry = window.get_geometry()
        pixel = window.get_image(geometry.width // 2, geometry.height // 2, 1, 1, X.ZPixmap, 0xffffffff).data
        blue, green, red = pixel[0], pixel[1], pixel[2]
        return (red, green, blue) == colour

    def close(window):
        # Unmodified: the window closes without asking.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window.id), "key", "ctrl+w"], check=True)
        wait_for(lambda: editor_window() is None)

    time.sleep(1)
    baseline = pss_kib(primary.pid)
    mapped, shown = [], []
    held = []
    for run in range(runs):
        start = time.monotonic()
        subprocess.Popen([binary, "edit", image], env=env)
        window = wait_for(editor_window)
        mapped.append((time.monotonic() - start) * 1000)
        wait_for(lambda: painted(window))
        shown.append((time.monotonic() - start) * 1000)
        time.sleep(0.5)
        held.append(pss_kib(primary.pid))
        close(window)
        time.sleep(0.5)
    after = pss_kib(primary.pid)
    image_kib = 3840 * 2160 * 4 / 1024
    print(f"{runs} runs, 3840x2160 PNG of {os.path.getsize(image) / 1e6:.1f} MB")
    print(f"edit FILE -> window mapped   median {statistics.median(mapped):7.1f} ms")
    print(f"edit FILE -> image painted   median {statistics.median(shown):7.1f} ms")
    print(f"PSS before                   {baseline / 1024:7.1f} MiB")
    print(f"PSS with the editor open     {statistics.median(held) / 1024:7.1f} MiB "
          f"(+{(statistics.median(held) - baseline) / image_kib:.2f} image copies of {image_kib / 1024:.1f} MiB)")
    print(f"PSS after the last close     {after / 1024:7.1f} MiB ({(after - baseline) / 1024:+.1f} MiB)")
finally:
    primary.terminate()
    primary.wait()
    shutil.rmtree(home, ignore_errors=True)
