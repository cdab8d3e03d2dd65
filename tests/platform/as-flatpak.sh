#!/bin/sh
# Runs a command the way the desktop portal sees a Flatpak application: in a private mount
# namespace whose root is an overlay of the real one with a /.flatpak-info naming the
# application, which is what the portal reads (through /proc/PID/root) to tell who is asking.
# Needs the rights to create a mount namespace (root). Usage: as-flatpak.sh WORKDIR APPID CMD...
# WORKDIR (an empty folder) takes the overlay's own files; /proc, /dev, /sys, /tmp, /run and
# /work are the real ones, so the bus, the test's files and its home stay shared.
set -eu
work=$1
app=$2
shift 2
exec unshare --mount --propagation private /bin/sh -eu -c '
work=$1; app=$2; shift 2
mkdir -p "$work/changes" "$work/root"
mount -t tmpfs tmpfs "$work/changes"
mkdir "$work/changes/upper" "$work/changes/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/changes/upper,workdir=$work/changes/work" "$work/root"
printf "[Application]\nname=%s\n\n[Instance]\ninstance-id=1\n" "$app" >"$work/root/.flatpak-info"
for folder in /proc /dev /sys /tmp /run /work; do
    if [ -d "$folder" ]; then mount --rbind "$folder" "$work/root$folder"; fi
done
exec chroot "$work/root" /usr/bin/env -C "$PWD" "$@"
' sh "$work" "$app" "$@"
