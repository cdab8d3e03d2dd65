# What the whole-program benchmark scripts share: a private X server, the two-monitor layout,
# and telling when a PNG file has been written completely.
import os
import subprocess
import time


def x_server(size, env):
    """Starts Xvfb with one screen of `size` ("WxH") and RANDR, waits until it answers, and sets
    DISPLAY in `env`. Returns the server's process."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp", "-screen", "0",
                               f"{size}x24", "+extension", "RANDR"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, env=env, pass_fds=(write_fd,))
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 32)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    env["DISPLAY"] = ":" + number.decode().strip()
    for _ in range(100):
        if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0:
            break
        time.sleep(0.05)
    return server


def set_monitors(env, monitors):
    """Divides the screen into monitors: (name, xrandr geometry, output) each."""
    for name, geometry, output in monitors:
        subprocess.run(["xrandr", "--setmonitor", name, geometry, output], env=env, check=True,
                       stdout=subprocess.DEVNULL)


# 1920x1080 and 1280x1024 side by side on a 3200x1080 screen: a strip under the smaller one is
# on no monitor.
TWO_MONITORS = [("LEFT", "1920/508x1080/286+0+0", "screen"), ("RIGHT", "1280/339x1024/271+1920+0", "none")]


def complete_pngs(folder):
    """The PNG files in the folder whose last chunk has been written."""
    done = set()
    for name in os.listdir(folder):
        try:
            with open(os.path.join(folder, name), "rb") as file:
                file.seek(-12, os.SEEK_END)
                if file.read() == b"\0\0\0\0IEND\xaeB`\x82":
                    done.add(name)
        except OSError:
            pass
    return done


def time_until_file(command, folder, env=None):
    """Milliseconds from running the command until a new complete PNG is in the folder."""
    before = set(os.listdir(folder))
    start_time = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    while not (complete_pngs(folder) - before):
        time.sleep(0.002)
    return (time.perf_counter() - start_time) * 1000


def pss_mb(pid):
    """The process's proportional set size in MB, from /proc/PID/smaps_rollup."""
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Pss:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stop_all(processes):
    """Ends the processes, the last started first, killing those that will not end."""
    for process in reversed(processes):
        process.terminate()
    for process in reversed(processes):
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def private_home(env, home):
    """Points HOME and the XDG data, config and cache folders of `env` at folders of their own in
    `home`, made where missing."""
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        env[name] = os.path.join(home, name.lower())
        os.makedirs(env[name], exist_ok=True)


def start_quiet(processes, command, **kwargs):
    """Starts the command with its output discarded, and adds it to `processes` for stop_all."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    processes.append(process)
    return process
