#!/bin/bash
# Fetches the i386 builds of the Gaviota probing library and of zlib and
# unpacks them into a folder, for linking the 32-bit engine statically.
# The amd64 and i386 packages cannot be installed side by side, so the i386
# ones are only downloaded and unpacked, never installed.
#
#   bash tools/fetch-gaviota-i386.sh <folder>
#
# Afterwards <folder>/usr/lib/libgaviotatb.a, <folder>/usr/include/gtb-probe.h
# and <folder>/usr/lib/i386-linux-gnu/libz.a exist. Nothing is done when they
# are already there.
set -eu
set -o pipefail

DEST=${1:?usage: fetch-gaviota-i386.sh <folder>}
# The packages are unpacked from a scratch directory: a relative folder is
# taken from where the script was started.
mkdir -p "$DEST"
DEST=$(cd "$DEST" && pwd)
if [ -f "$DEST/usr/lib/libgaviotatb.a" ] && [ -f "$DEST/usr/include/gtb-probe.h" ] &&
  [ -f "$DEST/usr/lib/i386-linux-gnu/libz.a" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "fetch-gaviota-i386: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq >/dev/null
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
chmod a+rwx "$WORK"  # apt downloads as the _apt user
cd "$WORK"
if ! apt-get download -qq libgaviotatb1:i386 libgaviotatb-dev:i386 zlib1g-dev:i386 >/dev/null; then
  # The package lists may predate the i386 architecture.
  $SUDO apt-get update -qq >/dev/null
  apt-get download -qq libgaviotatb1:i386 libgaviotatb-dev:i386 zlib1g-dev:i386 >/dev/null
fi

mkdir -p "$DEST"
for deb in ./*.deb; do
  dpkg-deb -x "$deb" "$DEST"
done
for file in usr/lib/libgaviotatb.a usr/include/gtb-probe.h usr/lib/i386-linux-gnu/libz.a; do
  if [ ! -f "$DEST/$file" ]; then
    echo "fetch-gaviota-i386: $file missing after unpacking" >&2
    exit 1
  fi
done
echo "fetch-gaviota-i386: unpacked into $DEST"
