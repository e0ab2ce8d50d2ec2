#!/bin/bash
# Installs the i386 build of Debian's Fathom library (libfathom1:i386), which
# the 32-bit engine links and loads at run time. Fathom comes as a shared
# library only; its runtime package is multiarch ("Multi-Arch: same"), so it
# installs beside the amd64 one, with the i386 C library it needs. Adds the
# i386 architecture to dpkg first when it is missing. Nothing is done when the
# library is already there.
#
#   bash tools/install-fathom-i386.sh
set -eu
set -o pipefail

if [ -e /usr/lib/i386-linux-gnu/libfathom.so.1 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-fathom-i386: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends libfathom1:i386 >/dev/null
if [ ! -e /usr/lib/i386-linux-gnu/libfathom.so.1 ]; then
  echo "install-fathom-i386: libfathom.so.1 missing after installing libfathom1:i386" >&2
  exit 1
fi
echo "install-fathom-i386: installed libfathom1:i386"
