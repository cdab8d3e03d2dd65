#!/usr/bin/env bash
# Builds an AppDir, the folder an AppImage is made of, from an install of the build, and turns
# it into an AppImage when appimagetool is on the PATH:
#
#   packaging/appimage/build-appdir.sh BUILD_DIR APPDIR [OUTPUT.AppImage]
#
# The AppDir holds the install tree under usr/, the Qt libraries and plugins the program loads
# (found with ldd, given a run path with patchelf so that they are found without LD_LIBRARY_PATH,
# which would leak into every program Ivoreld starts), AppRun, and the desktop entry and icon at
# its root. Libraries every desktop has and that must match the host's kernel, graphics driver or
# configuration stay out (see `excluded`): build on the oldest distribution you support, since the
# image needs at least its C and C++ runtime.
# Needs: cmake, patchelf, ldd (Debian: cmake, patchelf, libc-bin); Qt 6 as for the build.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR APPDIR [OUTPUT.AppImage]" >&2
    exit 2
fi
build=$(readlink -f "$1")
appdir=$2
output=${3:-}
app_id=com.tarvona.Ivoreld

for tool in cmake patchelf ldd; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is needed" >&2; exit 1; }
done

rm -rf "$appdir"
mkdir -p "$appdir"
appdir=$(readlink -f "$appdir")
DESTDIR="$appdir" cmake --install "$build" --prefix /usr >/dev/null

qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || true)
[ -d "$qt_plugins" ] || qt_plugins=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/qt6/plugins
# What the program loads at run time: display connections (X11, Wayland and a headless one),
# image formats (JPEG, WebP and the rest), the SVG icon engine, TLS for uploads, input methods,
# and the desktop's platform theme where the build machine has it.
plugin_folders=(platforms imageformats iconengines tls platforminputcontexts xcbglintegrations
    wayland-shell-integration wayland-decoration-client wayland-graphics-integration-client
    platformthemes networkinformation)
for folder in "${plugin_folders[@]}"; do
    if [ -d "$qt_plugins/$folder" ]; then
        mkdir -p "$appdir/usr/plugins/$folder"
        cp -L "$qt_plugins/$folder"/*.so "$appdir/usr/plugins/$folder/"
    fi
done
# Plugins that would pull in a whole toolkit or that no Ivoreld session uses.
rm -f "$appdir"/usr/plugins/platforms/{libqeglfs,libqlinuxfb,libqminimal,libqminimalegl,libqvnc,libqvkkhrdisplay}.so
rm -f "$appdir"/usr/plugins/platformthemes/libqgtk3.so

# The C runtime, the graphics stack and libraries that read the host's configuration files.
excluded='^(ld-linux.*|linux-vdso.*|libc|libm|libdl|libpthread|librt|libresolv|libutil|libanl|libstdc\+\+|libgcc_s|libGL|libEGL|libGLX|libGLdispatch|libOpenGL|libgbm|libdrm|libxcb|libX11|libX11-xcb|libfontconfig|libfreetype|libharfbuzz|libz|libexpat|libdbus-1|libsystemd|libudev|libasound|libcom_err|libgpg-error)\.so'

mkdir -p "$appdir/usr/lib"
# Every library the program and its plugins link to directly, and theirs in turn, until no new
# one turns up. A host library brings its own dependencies from the host, so those stay out too.
queue=("$appdir/usr/bin/ivoreld" "$appdir/usr/libexec/ivoreld/ivoreld-app")
while IFS= read -r plugin; do queue+=("$plugin"); done < <(find "$appdir/usr/plugins" -name '*.so')
declare -A seen
while [ ${#queue[@]} -gt 0 ]; do
    object=${queue[0]}
    queue=("${queue[@]:1}")
    declare -A where=()
    while read -r name path; do where[$name]=$path; done < <(ldd "$object" | awk '$2 == "=>" { print $1, $3 }')
    for name in $(patchelf --print-needed "$object"); do
        [ -z "${seen[$name]:-}" ] || continue
        seen[$name]=1
        [[ $name =~ $excluded ]] && continue
        path=${where[$name]:-}
        if [ -z "$path" ] || [ "$path" = "not" ]; then
            echo "$0: $object needs $name, which is not installed" >&2
            exit 1
        fi
        cp -L "$path" "$appdir/usr/lib/$name"
        queue+=("$appdir/usr/lib/$name")
    done
    unset where
done

patchelf --set-rpath '$ORIGIN/../lib' "$appdir/usr/bin/ivoreld"
patchelf --set-rpath '$ORIGIN/../../lib' "$appdir/usr/libexec/ivoreld/ivoreld-app"
for library in "$appdir"/usr/lib/*.so*; do
    patchelf --set-rpath '$ORIGIN' "$library"
done
find "$appdir/usr/plugins" -name '*.so' -exec patchelf --set-rpath '$ORIGIN/../../lib' {} \;
# Plugins from the image only, never the host's (a host Qt of another version would crash it).
printf '[Paths]\nPrefix = ..\nPlugins = plugins\n' >"$appdir/usr/bin/qt.conf"
printf '[Paths]\nPrefix = ../..\nPlugins = plugins\n' >"$appdir/usr/libexec/ivoreld/qt.conf"

install -m 755 "$(dirname "$0")/AppRun" "$appdir/AppRun"
cp "$appdir/usr/share/applications/$app_id.desktop" "$appdir/$app_id.desktop"
cp "$appdir/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "$appdir/$app_id.svg"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/$app_id.png" "$appdir/.DirIcon"

if [ -n "$output" ]; then
    if command -v appimagetool >/dev/null; then
        ARCH=$(uname -m) appimagetool --no-appstream "$appdir" "$output"
    else
        echo "$0: appimagetool is not installed; the AppDir is ready at $appdir" >&2
        exit 3
    fi
fi
