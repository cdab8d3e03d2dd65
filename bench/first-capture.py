#!/usr/bin/python3
# The first capture after the resident program has started, against the ones after it: the time
# from `capture all-screens --action save` to a complete file, on a fresh instance each run (two
# monitors, 3200x1080 in all, a tray). The first capture reads back in whatever the program let go
# of after its start; the second shows the steady state. With a baseline build its runs are
# interleaved with ours.
# Run inside scripts/with-services:
#   scripts/with-services /usr/bin/python3 bench/first-capture.py build-rel/ivoreld 9 [baseline/ivoreld]
import functools
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchtools import TWO_MONITORS, private_home, set_monitors, start_quiet, stop_all, time_until_file, x_server

binary, runs = os.path.realpath(sys.argv[1]), int(sys.argv[2])
baseline = os.path.realpath(sys.argv[3]) if len(sys.argv) > 3 else None
home = tempfile.mkdtemp(prefix="ivoreld-first-capture.")
processes = []


start = functools.partial(start_quiet, processes)


def one_run(program, env, folder):
    log = os.path.join(env["XDG_DATA_HOME"], "Tarvona", "Ivoreld", "logs", "ivoreld.log")
    seen = open(log, errors="replace").read().count("Keychain read") if os.path.exists(log) else 0
    instance = subprocess.Popen([program, "--background"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(log) and open(log, errors="replace").read().count("Keychain read") > seen:
            break
        time.sleep(0.05)
    # Start-up is over well before a user's first capture.
    time.sleep(3)
    command = [program, "capture", "all-screens", "--action", "save"]
    first = time_until_file(command, folder)
    time.sleep(1)
    second = time_until_file(command, folder)
    subprocess.run([program, "quit"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    instance.wait(timeout=20)
    return first, second


try:
    env = os.environ
    private_home(env, home)
    folder = os.path.join(home, "captures")
    os.makedirs(folder)
    processes.append(x_server("3200x1080", env))
    set_monitors(env, TWO_MONITORS)
    start(["trayer", "--edge", "top", "--align", "right"])
    time.sleep(1)
    env["QT_QPA_PLATFORM"] = "xcb"
    config = os.path.join(env["XDG_CONFIG_HOME"], "Tarvona")
    os.makedirs(config)
    with open(os.path.join(config, "Ivoreld.conf"), "w") as file:
        file.write(f"[capture]\nsaveToDisk=true\ncopyImageToClipboard=false\nuploadAfterCapture=false\n"
                   f"showNotifications=false\nsaveDirectory={folder}\nimageFormat=png\n"
                   f"[onboarding]\ndone=true\n[updates]\ncheck=false\n")

    programs = [("ours", binary)] + ([("baseline", baseline)] if baseline else [])
    results = {name: ([], []) for name, _ in programs}
    for run in range(runs):
        order = programs if run % 2 == 0 else list(reversed(programs))
        for name, program in order:
            first, second = one_run(program, env, folder)
            results[name][0].append(first)
            results[name][1].append(second)
    for name, (firsts, seconds) in results.items():
        print(f"{name:8}: first capture after start median {statistics.median(firsts):.0f} ms "
              f"(min {min(firsts):.0f}, max {max(firsts):.0f}); second {statistics.median(seconds):.0f} ms "
              f"(min {min(seconds):.0f}, max {max(seconds):.0f}); {runs} runs")
finally:
    stop_all(processes)
    shutil.rmtree(home, ignore_errors=True)
