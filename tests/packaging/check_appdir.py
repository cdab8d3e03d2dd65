#!/usr/bin/python3
"""Builds the AppDir with packaging/appimage/build-appdir.sh and checks it as an AppImage runtime
and a user's desktop would use it: its layout, that every library resolves inside the AppDir or
to the host's base system, and that the program starts from it with a clean environment on the
test X server, loads Qt and its plugins from the AppDir only, and integrates itself into the
user's menu when started as an AppImage.

    check_appdir.py BUILD_DIR     (needs DISPLAY and DBUS_SESSION_BUS_ADDRESS: scripts/with-services)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

APP_ID = "com.tarvona.Ivoreld"
SOURCE_DIR = os.environ["IVORELD_SOURCE_DIR"]
BUILD_DIR = None
APPDIR = None
WORK = None

# Kept in step with build-appdir.sh: what the image leaves to the host.
HOST_LIBRARIES = re.compile(
    r"^(ld-linux.*|linux-vdso.*|libc|libm|libdl|libpthread|librt|libresolv|libutil|libanl|libstdc\+\+|libgcc_s|"
    r"libGL|libEGL|libGLX|libGLdispatch|libOpenGL|libgbm|libdrm|libxcb|libX11|libX11-xcb|libfontconfig|"
    r"libfreetype|libharfbuzz|libz|libexpat|libdbus-1|libsystemd|libudev|libasound|libcom_err|libgpg-error)\.so")


def run(arguments, check=True, timeout=120, **kwargs):
    result = subprocess.run(arguments, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{arguments} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def clean_environment(home, **extra):
    """What a desktop session hands a program it starts, and nothing from this build."""
    environment = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", "disabled:"),
    }
    for folder in ("runtime", "data", "config", "cache"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    environment.update(extra)
    return environment


def read_text(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path) and os.path.isfile(path):
                with open(path, "rb") as file:
                    if file.read(4) == b"\x7fELF":
                        yield path


class AppDir(unittest.TestCase):

    def test_layout(self):
        self.assertTrue(os.access(os.path.join(APPDIR, "AppRun"), os.X_OK))
        entries = [name for name in os.listdir(APPDIR) if name.endswith(".desktop")]
        self.assertEqual(entries, [f"{APP_ID}.desktop"])
        run(["desktop-file-validate", os.path.join(APPDIR, entries[0])])
        icon = re.search(r"^Icon=(.*)$", read_text(os.path.join(APPDIR, entries[0])), re.M).group(1)
        self.assertTrue(os.path.isfile(os.path.join(APPDIR, icon + ".svg")))
        self.assertIn("PNG image data, 256 x 256", run(["file", "-L", os.path.join(APPDIR, ".DirIcon")]).stdout)
        # What the program's integration copies out of the image at every start.
        share = os.path.join(APPDIR, "usr/share")
        for relative in (f"applications/{APP_ID}.desktop", f"mime/packages/{APP_ID}.xml",
                         f"icons/hicolor/scalable/apps/{APP_ID}.svg"):
            self.assertTrue(os.path.isfile(os.path.join(share, relative)), relative)
        for size in (16, 24, 32):
            self.assertTrue(os.path.isfile(os.path.join(share, f"icons/hicolor/{size}x{size}/apps/{APP_ID}.png")))
        for plugin in ("platforms/libqxcb.so", "platforms/libqwayland-generic.so", "imageformats/libqwebp.so",
                       "imageformats/libqjpeg.so", "iconengines/libqsvgicon.so", "tls/libqopensslbackend.so"):
            self.assertTrue(os.path.isfile(os.path.join(APPDIR, "usr/plugins", plugin)), plugin)

    def test_libraries_resolve_inside_the_appdir(self):
        with tempfile.TemporaryDirectory() as home:
            environment = clean_environment(home)
            for path in elf_files(APPDIR):
                with self.subTest(path=os.path.relpath(path, APPDIR)):
                    out = run(["ldd", path], env=environment).stdout
                    self.assertNotIn("not found", out)
                    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", out, re.M))
                    # What the file links to directly comes from the AppDir, unless the host provides it.
                    for name in run(["patchelf", "--print-needed", path]).stdout.split():
                        if name.startswith("ld-linux"):
                            continue  # the dynamic loader itself, always the host's
                        inside = resolved[name].startswith(APPDIR + "/")
                        host = bool(HOST_LIBRARIES.match(name))
                        self.assertNotEqual(inside, host, f"{name}: {resolved[name]}")

    def test_version_with_a_clean_environment(self):
        with tempfile.TemporaryDirectory() as home:
            environment = clean_environment(home)
            out = run([os.path.join(APPDIR, "AppRun"), "--version"], env=environment).stdout
            self.assertEqual(out, run([os.path.join(BUILD_DIR, "ivoreld"), "--version"], env=environment).stdout)
            self.assertTrue(out.startswith("Ivoreld "), out)

    @staticmethod
    def window_of(pid):
        """A visible window titled "Ivoreld" that this process owns (other tests share the X server)."""
        found = run(["xdotool", "search", "--onlyvisible", "--name", "^Ivoreld$"], check=False).stdout.split()
        for window in found:
            owner = run(["xprop", "-id", window, "_NET_WM_PID"], check=False).stdout
            if owner.strip().endswith(f"= {pid}"):
                return window
        return None

    def test_runs_as_an_appimage_on_the_desktop(self):
        self.assertTrue(os.environ.get("DISPLAY"), "needs the test X server (scripts/with-services)")
        with tempfile.TemporaryDirectory() as home:
            # An AppImage file at a path with a space; the runtime would mount the image at APPDIR.
            appimage = os.path.join(home, "My Apps", "Ivoreld-x86_64.AppImage")
            os.makedirs(os.path.dirname(appimage))
            shutil.copy(os.path.join(APPDIR, "AppRun"), appimage)
            environment = clean_environment(home, DISPLAY=os.environ["DISPLAY"], APPIMAGE=appimage, APPDIR=APPDIR)
            # No global hotkeys: other tests on the same X server grab those keys.
            os.makedirs(os.path.join(home, "config/Tarvona"))
            with open(os.path.join(home, "config/Tarvona/Ivoreld.conf"), "w") as settings:
                settings.write("[onboarding]\ndone=true\n[updates]\ncheck=false\n[hotkeys]\n"
                               "region=\nscreen=\nall-screens=\nwindow=\nlast-region=\n")
            program = subprocess.Popen([os.path.join(APPDIR, "AppRun"), "show"], env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = None
                deadline = time.monotonic() + 60
                while not window and time.monotonic() < deadline and program.poll() is None:
                    window = self.window_of(program.pid)
                    time.sleep(0.2)
                self.assertIsNone(program.poll(), "the program ended")
                self.assertTrue(window, "no Ivoreld window appeared")

                maps = read_text(f"/proc/{program.pid}/maps")
                loaded = sorted(set(re.findall(r"(/\S+\.so[.\d]*)$", maps, re.M)))
                qt = [path for path in loaded if "/libQt6" in path or "/plugins/" in path or "qt6" in path]
                self.assertIn(os.path.join(APPDIR, "usr/plugins/platforms/libqxcb.so"), qt)
                for path in qt:
                    self.assertTrue(path.startswith(APPDIR + "/"), f"loaded from the host: {path}")

                # Started as an AppImage, it put its menu entry and MIME type in place for the user.
                entry = os.path.join(home, "data/applications", f"{APP_ID}.AppImage.desktop")
                text = read_text(entry)
                self.assertIn(f'\nExec="{appimage}" %f\n', text)
                self.assertIn(f"\nIcon={APP_ID}.AppImage\n", text)
                self.assertTrue(os.path.isfile(os.path.join(home, "data/mime/packages", f"{APP_ID}.AppImage.xml")))

                run([os.path.join(APPDIR, "AppRun"), "quit"], env=environment)
                self.assertEqual(program.wait(timeout=30), 0)
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()


def main():
    global BUILD_DIR, APPDIR, WORK
    BUILD_DIR = sys.argv.pop(1)
    with tempfile.TemporaryDirectory() as work:
        WORK = work
        APPDIR = os.path.join(work, "Ivoreld.AppDir")
        run([os.path.join(SOURCE_DIR, "packaging/appimage/build-appdir.sh"), BUILD_DIR, APPDIR], timeout=480)
        unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
