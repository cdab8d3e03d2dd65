#!/usr/bin/env bash
# Installs the Debian package with apt as a user would, checks that the installed program starts
# (--version, --diagnose) and that its files are where the desktop looks for them, then purges
# it and checks that it left nothing in /usr. Changes the machine, so it needs root and runs in
# CI after the suite (.ci/run), not from ctest.
#   tests/packaging/deb-install.sh [PACKAGE.deb]    without a package, scripts/package builds one
# Safe to run again after an interrupted run: a package left installed is purged first, and the
# package is purged on every way out.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
package_name=ivoreld

if [ "$(id -u)" -ne 0 ]; then
    echo "deb-install: needs root (it installs and removes a package); skipped" >&2
    exit 77
fi
export DEBIAN_FRONTEND=noninteractive

work=$(mktemp -d /tmp/ivoreld-deb-install.XXXXXX)
installed() { dpkg-query -W -f='${Status}' "$package_name" 2>/dev/null | grep -q 'ok installed'; }
purge() {
    # Also a package that is only half installed or has its configuration left behind.
    if dpkg-query -W "$package_name" >/dev/null 2>&1; then
        apt-get remove --purge -y -qq "$package_name" >/dev/null
    fi
}
cleanup() {
    purge || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "deb-install: FAIL: $*" >&2
    exit 1
}

if [ $# -ge 1 ]; then
    deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
    "$top/scripts/package" "$work/deb" >"$work/package.log" 2>&1 || {
        cat "$work/package.log" >&2
        fail "scripts/package could not build the package"
    }
    deb=$(ls "$work"/deb/${package_name}_*.deb)
fi
[ -f "$deb" ] || fail "no package at $deb"
version=$(dpkg-deb -f "$deb" Version)
program_version=${version%%-*} # the program knows its own version, not the package revision

if installed || dpkg-query -W "$package_name" >/dev/null 2>&1; then
    echo "deb-install: $package_name is installed from an earlier run; purging it first" >&2
    purge
fi

# What /usr holds before, to find anything the package leaves behind.
list_usr() { find /usr -xdev \( -type f -o -type l \) | sort; }
list_usr >"$work/before"

echo "deb-install: installing $deb"
apt-get install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install failed"
}
installed || fail "$package_name is not installed after apt-get install"

# The files a desktop reads, in the places it reads them from.
for path in /usr/bin/ivoreld /usr/libexec/ivoreld/ivoreld-app \
    /usr/share/applications/com.tarvona.Ivoreld.desktop \
    /usr/share/metainfo/com.tarvona.Ivoreld.metainfo.xml \
    /usr/share/mime/packages/com.tarvona.Ivoreld.xml \
    /usr/share/icons/hicolor/scalable/apps/com.tarvona.Ivoreld.svg \
    /usr/share/icons/hicolor/48x48/apps/com.tarvona.Ivoreld.png \
    /usr/share/man/man1/ivoreld.1.gz \
    /usr/share/bash-completion/completions/ivoreld \
    /usr/share/zsh/vendor-completions/_ivoreld \
    /usr/share/fish/vendor_completions.d/ivoreld.fish; do
    [ -e "$path" ] || fail "the package did not install $path"
done
# Each shell finds the completion where the package put it, with no setup of the user's.
# (bash-completion's loader answers 124, "completion changed, ask again", when it loaded one.)
bash_completion=$(bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader ivoreld; complete -p ivoreld' 2>&1 || true)
[ "$bash_completion" = "complete -F _ivoreld ivoreld" ] || fail "bash does not load Ivoreld's completion (got '$bash_completion')"
zsh -fc 'autoload +X _ivoreld' >/dev/null 2>&1 || fail "zsh does not find _ivoreld on its function path"
fish_offers=$(HOME="$work" fish -c 'complete -C "ivoreld --vers"' 2>/dev/null || true)
printf '%s\n' "$fish_offers" | grep -q '^--version' || fail "fish does not complete ivoreld --vers (got '$fish_offers')"

# The package's triggers taught the system the setup-file type and which program opens it.
if command -v xdg-mime >/dev/null; then
    mkdir -p "$work/mime-home"
    printf '{"type": "ivoreld.setup"}' >"$work/mime-home/team setup.ivoreld"
    desktop=(env -i PATH="$PATH" HOME="$work/mime-home" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP=GNOME)
    type=$("${desktop[@]}" xdg-mime query filetype "$work/mime-home/team setup.ivoreld" 2>/dev/null || true)
    [ "$type" = application/x-ivoreld-setup ] || fail "a .ivoreld file is of type '$type', not application/x-ivoreld-setup"
    opener=$("${desktop[@]}" xdg-mime query default application/x-ivoreld-setup 2>/dev/null || true)
    [ "$opener" = com.tarvona.Ivoreld.desktop ] || fail "setup files open with '$opener', not com.tarvona.Ivoreld.desktop"
fi

# The program as installed, in a home of its own so that it writes nothing into root's.
home="$work/home"
mkdir -p "$home"
run_installed() {
    local environment=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
        XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime")
    mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
    # Without a display of the caller's, the program draws offscreen.
    [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && environment+=(QT_QPA_PLATFORM=offscreen)
    env "${environment[@]}" timeout 60 "$@"
}

out=$(run_installed /usr/bin/ivoreld --version) || fail "ivoreld --version failed: $out"
echo "deb-install: ivoreld --version: $out"
[ "$out" = "Ivoreld $program_version" ] || fail "ivoreld --version printed '$out', not 'Ivoreld $program_version'"

out=$(run_installed /usr/bin/ivoreld --diagnose 2>&1) || fail "ivoreld --diagnose failed:
$out"
printf '%s\n' "$out" | sed 's/^/deb-install:   /'
printf '%s\n' "$out" | grep -qx "Ivoreld $program_version (Qt .*)" || fail "--diagnose does not name version $program_version"
printf '%s\n' "$out" | grep -qx "Packaging: native" || fail "--diagnose does not report a native install"
printf '%s\n' "$out" | grep -q "^Log: $home/" || fail "--diagnose does not report the log in the user's home"

echo "deb-install: removing the package"
apt-get remove --purge -y -qq "$package_name" >"$work/remove.log" 2>&1 || {
    cat "$work/remove.log" >&2
    fail "apt-get remove --purge failed"
}
dpkg-query -W "$package_name" >/dev/null 2>&1 && fail "dpkg still knows $package_name after the purge"

# The caches the desktop's own packages rebuild from their triggers may change; anything else new
# in /usr was left behind by the package.
list_usr >"$work/after"
left=$(comm -13 "$work/before" "$work/after" \
    | grep -v -E '^/usr/share/(mime/|applications/mimeinfo\.cache$|icons/hicolor/icon-theme\.cache$)' || true)
[ -z "$left" ] || fail "files left in /usr after the purge:
$left"
[ -e /usr/libexec/ivoreld ] && fail "/usr/libexec/ivoreld is left after the purge"
echo "deb-install: PASS ($package_name $version installed, started and purged)"
