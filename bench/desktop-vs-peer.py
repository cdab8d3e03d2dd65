#!/usr/bin/python3
# The --desktop part of bench/capture-save.sh (see there); expects the services of
# scripts/with-services (session bus, keyring, S3 server) in the environment.
# Usage: desktop-vs-peer.py path/to/ivoreld runs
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
home = tempfile.mkdtemp(prefix="ivoreld-desktop-bench.")
processes = []


start = functools.partial(start_quiet, processes)


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            parts = line.split()
            if parts[0] in ("Rss:", "Pss:", "Private_Clean:", "Private_Dirty:", "Anonymous:"):
                values[parts[0][:-1]] = int(parts[1]) / 1024
    # PSS shares the libraries' pages with every other process that maps them, so it drops when
    # other programs on the same toolkit run; the pages only this process holds do not.
    values["Uss"] = values["Private_Clean"] + values["Private_Dirty"]
    return values


def clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=10)
    return result.stdout


try:
    env = os.environ
    private_home(env, home)
    ours_folder, peer_folder = os.path.join(home, "ours"), os.path.join(home, "peer")
    os.makedirs(ours_folder)
    os.makedirs(peer_folder)

    # Two monitors of different sizes on a busy photographic background.
    processes.append(x_server("3200x1080", env))
    set_monitors(env, TWO_MONITORS)
    # A tray, as on a desktop: without one our program keeps its main window open instead of
    # sitting in the background (the peer runs with its tray icon switched off either way).
    start(["trayer", "--edge", "top", "--align", "right"])
    # No window manager: the picture's window sits at the top left, under everything else.
    background = os.path.join(home, "background.xwd")
    subprocess.run(["convert", "-seed", "7", "-size", "3200x1080", "plasma:fractal", "-attenuate", "0.4",
                    "+noise", "Gaussian", background], check=True)
    start(["xwud", "-in", background, "-geometry", "3200x1080+0+0", "-noclick"])
    time.sleep(1)
    env["QT_QPA_PLATFORM"] = "xcb"

    config = os.path.join(env["XDG_CONFIG_HOME"], "Tarvona")
    os.makedirs(config)
    with open(os.path.join(config, "Ivoreld.conf"), "w") as file:
        file.write(f"""[capture]
saveToDisk=true
copyImageToClipboard=false
uploadAfterCapture=false
showNotifications=false
saveDirectory={ours_folder}
imageFormat=png
[storage]
endpoint=http://127.0.0.1:{env["S3_GATE_PORT"]}
region=us-east-1
bucket={env["S3_TEST_BUCKET"]}
accessKeyId={env["S3_TEST_ACCESS_KEY"]}
pathTemplate=bench/
[onboarding]
done=true
[updates]
check=false
""")
    subprocess.run(["secret-tool", "store", "--label=Ivoreld", "server", "Ivoreld", "user",
                    "cellarium/secret-access-key", "type", "plaintext"],
                   input=env["S3_TEST_SECRET_KEY"].encode(), check=True)
    peer_config = os.path.join(env["XDG_CONFIG_HOME"], "flameshot")
    os.makedirs(peer_config)
    with open(os.path.join(peer_config, "flameshot.ini"), "w") as file:
        file.write("[General]\ndisabledTrayIcon=true\nshowStartupLaunchMessage=false\n"
                   "showDesktopNotification=false\nsaveAfterCopy=false\n")

    ours = start([binary, "--background"])
    log = os.path.join(env["XDG_DATA_HOME"], "Tarvona", "Ivoreld", "logs", "ivoreld.log")
    for _ in range(400):
        if os.path.exists(log) and "Keychain read" in open(log, errors="replace").read():
            break
        time.sleep(0.05)
    peer = start(["flameshot"])
    time.sleep(2)
    ours_idle, peer_idle = memory(ours.pid), memory(peer.pid)

    # Memory after ten captures to the clipboard.
    for _ in range(10):
        subprocess.run([binary, "capture", "all-screens", "--action", "copy"], check=True)
        time.sleep(0.8)
        subprocess.run(["flameshot", "full", "-c"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.8)
    time.sleep(2)
    ours_after, peer_after = memory(ours.pid), memory(peer.pid)
    def figures(values):
        return (f"PSS {values['Pss']:.1f} MiB (RSS {values['Rss']:.1f}, USS {values['Uss']:.1f}, "
                f"anonymous {values['Anonymous']:.1f})")
    print(f"ivoreld   idle: {figures(ours_idle)}; after ten copies: {figures(ours_after)}")
    print(f"flameshot idle: {figures(peer_idle)}; after ten copies: {figures(peer_after)}")
    for name in ("Pss", "Uss", "Rss"):
        print(f"  {name} ratio ours / peer after the copies: {ours_after[name] / peer_after[name]:.2f}")
    # Saving, interleaved.
    ours_times, peer_times = [], []
    for run in range(runs):
        pair = [("ours", [binary, "capture", "all-screens", "--action", "save"], ours_folder, ours_times),
                ("peer", ["flameshot", "full", "-p", peer_folder], peer_folder, peer_times)]
        if run % 2:
            pair.reverse()
        for _, command, folder, times in pair:
            times.append(time_until_file(command, folder))
            time.sleep(0.4)
    ours_median, peer_median = statistics.median(ours_times), statistics.median(peer_times)
    sizes = [os.path.getsize(os.path.join(f, n)) for f in (ours_folder, peer_folder) for n in sorted(os.listdir(f))[:1]]
    print(f"all screens to a complete file, 3200x1080 two monitors, {runs} runs each, interleaved:")
    print(f"  ivoreld capture all-screens --action save: median {ours_median:.0f} ms "
          f"(min {min(ours_times):.0f}, max {max(ours_times):.0f}), file {sizes[0] / 1e6:.2f} MB")
    print(f"  flameshot full -p:                          median {peer_median:.0f} ms "
          f"(min {min(peer_times):.0f}, max {max(peer_times):.0f}), file {sizes[1] / 1e6:.2f} MB")
    print(f"  ratio ours / peer: {ours_median / peer_median:.2f}")

    # Upload: until the new link can be pasted.
    link_times, forward_times = [], []
    for run in range(runs):
        before = clipboard()
        start_time = time.perf_counter()
        subprocess.run([binary, "capture", "all-screens", "--action", "upload"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The part spent starting this process and handing the command over.
        forward_times.append((time.perf_counter() - start_time) * 1000)
        while True:
            now = clipboard()
            if now != before and now.startswith(b"http"):
                break
            time.sleep(0.002)
        link_times.append((time.perf_counter() - start_time) * 1000)
        time.sleep(1.0)
    print(f"capture all-screens --action upload until the link pastes: median {statistics.median(link_times):.0f} ms "
          f"(min {min(link_times):.0f}, max {max(link_times):.0f}, {runs} runs); of which the command's own "
          f"process until it has handed the command over: median {statistics.median(forward_times):.0f} ms")

finally:
    stop_all(processes)
    shutil.rmtree(home, ignore_errors=True)
