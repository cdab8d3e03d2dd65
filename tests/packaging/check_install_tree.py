#!/usr/bin/python3
"""Installs the build into a temporary DESTDIR, as a distribution package build does, and checks
the tree with the tools that read it on a user's machine: desktop-file-validate, appstreamcli,
update-mime-database and xdg-mime, man, and bash, zsh and fish with the completions loaded. What
the man page and the completions offer is compared with the program's own --help.

    check_install_tree.py BUILD_DIR
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

APP_ID = "com.tarvona.Ivoreld"
SETUP_TYPE = "application/x-ivoreld-setup"
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]
HERE = os.path.dirname(os.path.abspath(__file__))

BUILD_DIR = None
ROOT = None  # the DESTDIR
SHARE = None


def run(arguments, check=True, **kwargs):
    result = subprocess.run(arguments, capture_output=True, text=True, timeout=120, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{arguments} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def plain_environment(**extra):
    """An environment without a display, so that the program prints and exits without a GUI."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    environment.update(extra)
    return environment


class Help:
    """The command line as the installed program describes it in --help."""

    def __init__(self, text):
        self.text = text
        self.options = []  # (names, description)
        self.command_lines = []  # (command, text of its line)
        section = None
        for line in text.splitlines():
            if line in ("Options:", "Arguments:", "Commands:"):
                section = line
                continue
            if section == "Options:":
                match = re.match(r"^  (-\S.*?)(?:\s{2,}(.*))?$", line)
                if match:
                    names = re.findall(r"--?[\w?-]+", match.group(1).split(" <")[0])
                    self.options.append((names, match.group(2) or ""))
                elif line.strip() and self.options:
                    names, description = self.options[-1]
                    self.options[-1] = (names, description + " " + line.strip())
            elif section == "Commands:":
                match = re.match(r"^  ([a-z-]+)(?: \S+)?\s{2,}(.*)$", line)
                if match:
                    self.command_lines.append((match.group(1), match.group(2)))
                elif line.startswith("    ") and line.strip():
                    self.command_lines.append((None, line.strip()))
                elif not line.strip():
                    section = None
        self.commands = [command for command, _ in self.command_lines if command]
        self.long_options = sorted(name for names, _ in self.options for name in names if name.startswith("--"))
        modes = re.search(r"Modes: ([a-z, -]+)", text).group(1)
        self.modes = sorted(mode.strip() for mode in modes.split(","))
        action = next(description for names, description in self.options if "--action" in names)
        self.actions = sorted(set(re.findall(r"\b(default|upload|save|copy|edit|text|pin)\b", action.split(":", 1)[1])))


def normalised(text):
    """Rendered man text with groff's typographic hyphens and line filling undone."""
    text = text.replace("\u2010", "-").replace("\u2212", "-").replace("\u2019", "'").replace("\u2018", "'")
    return re.sub(r"\s+", " ", text)


def png_size_and_ink(path):
    """The size of a PNG and whether any pixel is not fully transparent."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    position, idat, width, height, colour_type = 8, b"", 0, 0, 0
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, _, colour_type = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw = zlib.decompress(idat)
    assert colour_type == 6, f"{path}: expected RGBA"
    stride = 1 + width * 4
    # Unfiltered alpha is not needed to tell "all transparent": such an image decodes to rows of
    # zero bytes under every filter, so any non-zero byte outside the filter column means ink.
    ink = any(raw[row * stride + 1:(row + 1) * stride].strip(b"\0") for row in range(height))
    return (width, height), ink


class InstallTree(unittest.TestCase):

    def path(self, relative):
        return os.path.join(ROOT, relative.lstrip("/"))

    def test_files_in_place(self):
        expected = [
            "usr/bin/ivoreld",
            f"usr/share/applications/{APP_ID}.desktop",
            f"usr/share/metainfo/{APP_ID}.metainfo.xml",
            f"usr/share/mime/packages/{APP_ID}.xml",
            f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            "usr/share/man/man1/ivoreld.1",
            "usr/share/bash-completion/completions/ivoreld",
            "usr/share/zsh/site-functions/_ivoreld",
            "usr/share/fish/vendor_completions.d/ivoreld.fish",
        ] + [f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png" for size in ICON_SIZES]
        for relative in expected + ["usr/libexec/ivoreld/ivoreld-app"]:
            self.assertTrue(os.path.isfile(self.path(relative)), relative)
        self.assertTrue(os.access(self.path("usr/bin/ivoreld"), os.X_OK))
        self.assertTrue(os.access(self.path("usr/libexec/ivoreld/ivoreld-app"), os.X_OK))

    def test_launcher_loads_no_gui_library(self):
        # Every capture from a hotkey or the command line starts `ivoreld` only to hand the command
        # over: it must not wait for the GUI libraries to be loaded.
        needed = run(["patchelf", "--print-needed", self.path("usr/bin/ivoreld")]).stdout.split()
        self.assertIn("libQt6Core.so.6", needed)
        for library in needed:
            self.assertNotRegex(library, r"^(libQt6(Gui|Widgets|DBus|Svg)|libqt6keychain|libxcb)", library)

    def test_launcher_without_its_program(self):
        # Copied alone somewhere, the launcher says what is missing instead of failing silently.
        with tempfile.TemporaryDirectory() as folder:
            launcher = os.path.join(folder, "ivoreld")
            shutil.copy(self.path("usr/bin/ivoreld"), launcher)
            environment = plain_environment()
            environment["XDG_RUNTIME_DIR"] = folder
            environment["HOME"] = folder
            result = run([launcher, "capture", "screen"], check=False, env=environment)
            self.assertEqual(result.returncode, 1)
            self.assertIn("its program ivoreld-app could not be run (not found)", result.stderr)
        # A package build leaves the databases to the package manager's triggers.
        self.assertFalse(os.path.exists(self.path("usr/share/mime/mime.cache")))
        self.assertFalse(os.path.exists(self.path("usr/share/applications/mimeinfo.cache")))

    def test_desktop_entry(self):
        entry = self.path(f"usr/share/applications/{APP_ID}.desktop")
        run(["desktop-file-validate", entry])
        with open(entry, encoding="utf-8") as file:
            text = file.read()
        self.assertIn(f"\nIcon={APP_ID}\n", text)
        self.assertIn(f"\nMimeType={SETUP_TYPE};\n", text)
        # The AppImage integration points every launch line that starts "ivoreld" at the AppImage.
        for line in re.findall(r"^Exec=.*$", text, re.M):
            self.assertTrue(line == "Exec=ivoreld" or line.startswith("Exec=ivoreld "), line)
        # GLib, which most desktops launch entries with, accepts it and starts the program.
        script = ("import sys, gi\ngi.require_version('Gio', '2.0')\nfrom gi.repository import Gio\n"
                  "app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                  "print(app.get_commandline()); print(';'.join(app.list_actions()))\n")
        # GLib refuses an entry whose program is not on the PATH.
        path = f"{self.path('usr/bin')}:{os.environ['PATH']}"
        out = run(["/usr/bin/python3", "-c", script, entry], env=dict(os.environ, PATH=path)).stdout.splitlines()
        self.assertEqual(out[0], "ivoreld %f")
        self.assertEqual(out[1], "capture-region;capture-screen;capture-window;history;settings")

    def test_metainfo(self):
        metainfo = self.path(f"usr/share/metainfo/{APP_ID}.metainfo.xml")
        run(["appstreamcli", "validate", "--no-net", "--explain", metainfo])
        root = ElementTree.parse(metainfo).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        launchable = root.find("launchable").text
        self.assertTrue(os.path.isfile(self.path(f"usr/share/applications/{launchable}")))
        self.assertEqual(root.find("provides/binary").text, "ivoreld")
        self.assertEqual(root.find("provides/mediatype").text, SETUP_TYPE)
        version = run([self.path("usr/bin/ivoreld"), "--version"], env=plain_environment()).stdout.split()[-1]
        self.assertEqual(root.find("releases/release").get("version"), version)

    def test_setup_files_open_with_ivoreld(self):
        # The package manager's triggers, then the desktop's questions.
        share = self.path("usr/share")
        run(["update-mime-database", os.path.join(share, "mime")])
        run(["update-desktop-database", os.path.join(share, "applications")])
        with tempfile.TemporaryDirectory() as home:
            setup_file = os.path.join(home, "team setup.ivoreld")
            with open(setup_file, "w") as file:
                file.write('{"type": "ivoreld.setup"}')
            environment = plain_environment(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                                            XDG_CONFIG_HOME=os.path.join(home, "config"),
                                            XDG_DATA_DIRS=f"{share}:/usr/share", XDG_CURRENT_DESKTOP="GNOME")
            filetype = run(["xdg-mime", "query", "filetype", setup_file], env=environment).stdout.strip()
            self.assertEqual(filetype, SETUP_TYPE)
            default = run(["xdg-mime", "query", "default", SETUP_TYPE], env=environment).stdout.strip()
            self.assertEqual(default, f"{APP_ID}.desktop")
        os.remove(os.path.join(share, "applications", "mimeinfo.cache"))
        shutil.rmtree(os.path.join(share, "mime"))
        os.makedirs(os.path.join(share, "mime", "packages"))
        shutil.copy(os.path.join(os.environ["IVORELD_SOURCE_DIR"], "packaging", "linux", f"{APP_ID}.xml"),
                    os.path.join(share, "mime", "packages"))

    def test_icons(self):
        svg = self.path(f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg")
        self.assertTrue(ElementTree.parse(svg).getroot().tag.endswith("svg"))
        for size in ICON_SIZES:
            png = self.path(f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png")
            dimensions, ink = png_size_and_ink(png)
            self.assertEqual(dimensions, (size, size), png)
            self.assertTrue(ink, f"{png} is empty")

    def test_man_page_matches_help(self):
        page = self.path("usr/share/man/man1/ivoreld.1")
        warnings = run(["man", "--warnings", "-l", page], env=plain_environment(MANWIDTH="80"))
        self.assertEqual(warnings.stderr.strip(), "")
        rendered = normalised(run(["man", "-l", page], env=plain_environment(MANWIDTH="250", MAN_KEEP_FORMATTING="")).stdout)
        rendered = re.sub(r".\x08", "", rendered)
        options_section = rendered.split(" OPTIONS ")[1].split(" EXIT STATUS ")[0]

        for names, description in HELP.options:
            for name in names:
                if name != "-?":
                    self.assertIn(name, options_section, name)
            self.assertIn(normalised(description), options_section, names)
        for command, line in HELP.command_lines:
            if command:
                commands_section = rendered.split(" COMMANDS ")[1].split(" OPTIONS ")[0]
                self.assertRegex(commands_section, rf"(^| ){command} ")
            self.assertIn(normalised(line), rendered, line)
        # Nothing in the man page that the program does not know.
        documented = set(re.findall(r"(?<![\w-])(--?[a-z][\w-]*)", options_section))
        known = {name for names, _ in HELP.options for name in names}
        self.assertEqual(documented - known, set())
        version = run([self.path("usr/bin/ivoreld"), "--version"], env=plain_environment()).stdout.strip()
        self.assertIn(version, rendered)


class Completions(unittest.TestCase):
    """Each shell, with our completion loaded, offers what --help says."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        for name in ("a.ivoreld", "b b.ivoreld", "shot.png", "notes.txt"):
            open(os.path.join(self.folder.name, name), "w").close()
        os.mkdir(os.path.join(self.folder.name, "sub"))

    def tearDown(self):
        self.folder.cleanup()

    def bash(self, line):
        script = f"""
source /usr/share/bash-completion/bash_completion
source {ROOT}/usr/share/bash-completion/completions/ivoreld
line=$1
COMP_LINE=$line; COMP_POINT=${{#line}}
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
COMPREPLY=()
_ivoreld ivoreld "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        out = run(["bash", "-c", script, "bash", line], cwd=self.folder.name).stdout
        return sorted(word for word in out.splitlines() if word)

    def fish(self, line):
        script = f"source {ROOT}/usr/share/fish/vendor_completions.d/ivoreld.fish; complete -C '{line}'"
        out = run(["fish", "--no-config", "-c", script], cwd=self.folder.name).stdout
        return sorted(word.split("\t")[0] for word in out.splitlines() if word)

    def zsh(self, line):
        out = run(["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), f"{ROOT}/usr/share/zsh/site-functions", line],
                  cwd=self.folder.name).stdout
        # Candidates reach compadd quoted for the command line.
        return sorted(set(re.sub(r"\\(.)", r"\1", word) for word in out.splitlines() if word))

    def check_every_shell(self, line, expected):
        for shell in (self.bash, self.fish, self.zsh):
            with self.subTest(shell=shell.__name__, line=line):
                # Folders come with or without their slash, as each shell adds it.
                self.assertEqual(sorted(word.rstrip("/") for word in shell(line)), sorted(expected))

    def test_commands_and_setup_files(self):
        self.check_every_shell("ivoreld ", HELP.commands + ["a.ivoreld", "b b.ivoreld", "sub"])

    def test_capture_modes(self):
        self.check_every_shell("ivoreld capture ", HELP.modes)
        self.check_every_shell("ivoreld -d 3 CAPTURE ", HELP.modes)

    def test_recording_modes_and_formats(self):
        modes = re.search(r"Record the screen\. Modes: ([a-z, -]+)", HELP.text).group(1)
        self.check_every_shell("ivoreld record ", sorted([m.strip() for m in modes.split(",")] + ["stop"]))
        formats = next(description for names, description in HELP.options if "--format" in names)
        self.check_every_shell("ivoreld record screen --format ", sorted(re.findall(r"\b(mp4|webm|gif)\b", formats)))

    def test_actions(self):
        self.check_every_shell("ivoreld capture region --action ", HELP.actions)

    def test_long_options(self):
        self.check_every_shell("ivoreld --", HELP.long_options)

    def test_files_by_command(self):
        self.check_every_shell("ivoreld edit ", ["shot.png", "sub"])
        self.check_every_shell("ivoreld pin ", ["shot.png", "sub"])
        self.check_every_shell("ivoreld import ", ["a.ivoreld", "b b.ivoreld", "sub"])


def main():
    global BUILD_DIR, ROOT, HELP
    BUILD_DIR = sys.argv.pop(1)
    with tempfile.TemporaryDirectory() as destdir:
        ROOT = destdir
        run(["cmake", "--install", BUILD_DIR, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=destdir))
        help_run = run([os.path.join(destdir, "usr/bin/ivoreld"), "--help"], env=plain_environment())
        HELP = Help(help_run.stdout)
        assert HELP.options and HELP.commands and HELP.modes and HELP.actions, help_run.stdout
        unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
