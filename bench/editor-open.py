#!/usr/bin/python3
"""Whole-program editor figures on a real X server (run inside scripts/with-services):

  * `ivoreld edit FILE` of a 3840 x 2160 PNG, sent to a running instance, until the editor
    window is mapped and until its image is painted (the pixel under the window's centre turns
    the image's colour), median of N runs; after each, the same file read alone the way the
    program reads it (bench_EditorCanvas's readImageFile, next to the program in bench/), and
    the difference, wall clock and processor time (on a busy machine the processor time of the
    resident instance says more than the clock);
  * memory: the resident instance's PSS and anonymous memory before, while the editor holds the
    image, and after the first, second and last close (the first close still holds what the
    first use of the editor loads once: library code, fonts, styles).

Usage: bench/editor-open.py path/to/ivoreld [runs]
Needs python3-xlib (Debian) and ImageMagick's convert for the test image.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

binary = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build-rel/ivoreld")
reader = os.path.join(os.path.dirname(binary), "bench", "bench_EditorCanvas")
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


def rollup_kib(pid, field):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def pss_kib(pid):
    return rollup_kib(pid, "Pss")


def memory(pid):
    return rollup_kib(pid, "Pss"), rollup_kib(pid, "Anonymous")


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def read_alone():
    """The file read once the way the program reads it: (wall ms, processor ms)."""
    result = subprocess.run([reader, "--benchmark_filter=^readImageFile$", "--benchmark_min_time=0.001",
                             "--benchmark_format=json"], env=dict(env, IVORELD_BENCH_IMAGE=image),
                            capture_output=True, text=True, check=True)
    run = json.loads(result.stdout)["benchmarks"][0]
    return run["real_time"], run["cpu_time"]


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
    baseline = memory(primary.pid)
    mapped, shown, cpu, read_wall, read_cpu = [], [], [], [], []
    held, closed = [], []
    for run in range(runs):
        cpu_before = cpu_ms(primary.pid)
        start = time.monotonic()
        subprocess.Popen([binary, "edit", image], env=env)
        window = wait_for(editor_window)
        mapped.append((time.monotonic() - start) * 1000)
        wait_for(lambda: painted(window))
        shown.append((time.monotonic() - start) * 1000)
        cpu.append(cpu_ms(primary.pid) - cpu_before)
        time.sleep(0.5)
        held.append(memory(primary.pid))
        close(window)
        time.sleep(0.5)
        closed.append(memory(primary.pid))
        wall, processor = read_alone()
        read_wall.append(wall)
        read_cpu.append(processor)
    image_kib = 3840 * 2160 * 4 / 1024
    median = statistics.median
    print(f"{runs} runs, 3840x2160 PNG of {os.path.getsize(image) / 1e6:.1f} MB; load average {os.getloadavg()[0]:.2f}")
    print(f"edit FILE -> window mapped   median {median(mapped):7.1f} ms")
    print(f"edit FILE -> image painted   median {median(shown):7.1f} ms")
    print(f"reading the file alone       median {median(read_wall):7.1f} ms (processor {median(read_cpu):.1f} ms)")
    print(f"painted - reading            median {median(a - b for a, b in zip(shown, read_wall)):7.1f} ms")
    print(f"instance processor per open  median {median(cpu):7.1f} ms "
          f"(- reading: {median(a - b for a, b in zip(cpu, read_cpu)):.1f} ms)")
    print(f"PSS before                   {baseline[0] / 1024:7.1f} MiB (anonymous {baseline[1] / 1024:.1f} MiB)")
    pss_held = median(h[0] for h in held)
    print(f"PSS with the editor open     {pss_held / 1024:7.1f} MiB "
          f"(+{(pss_held - baseline[0]) / image_kib:.2f} image copies of {image_kib / 1024:.1f} MiB)")
    for label, (pss, anonymous) in (("first", closed[0]), ("second", closed[min(1, runs - 1)]), ("last", closed[-1])):
        print(f"PSS after the {label + ' close':12s} {pss / 1024:7.1f} MiB ({(pss - baseline[0]) / 1024:+.1f} MiB; "
              f"anonymous {(anonymous - baseline[1]) / 1024:+.1f} MiB)")
finally:
    primary.terminate()
    primary.wait()
    shutil.rmtree(home, ignore_errors=True)
