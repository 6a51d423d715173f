#!/usr/bin/env bash
# Builds the optimised configuration (the one scripts/test.sh tests, in
# build/), installs the system applications' kit into the demo
# installation under the checkout (demo/data is its data root) and starts
# veltutil there. Safe to run again: the kit goes over the installation as
# veltutil -b installs it (scripts/install.sh), and every file of the
# site's own (the keymaps -k wrote, the USER records) stays. While APPL
# holds no record, a first start on the terminal makes the installation
# run (it writes the system applications' APPL records, runs INSTALL and
# ends) before the start the arguments are given to.
#
# Two settings serve a test or a second checkout:
#   VELT_DEMO_BUILD=DIR   the programs of the build tree DIR, built already:
#                         nothing is installed on the machine nor built
#   VELT_DEMO_ROOT=DIR    the data root (made when missing) in place of
#                         demo/data
set -euo pipefail
# Every account of the installation's group reads and writes what this run
# makes.
umask 007
# The settings' folders as the caller names them, from the caller's folder.
build=${VELT_DEMO_BUILD:-}
root=${VELT_DEMO_ROOT:-}
if [ -n "$build" ]; then
  if [ ! -x "$build/programs/veltutil" ] || [ ! -d "$build/data/kit" ]; then
    echo "demo.sh: VELT_DEMO_BUILD=$build is not a build tree with veltutil and the kit built (programs/veltutil, data/kit)" >&2
    exit 1
  fi
  build=$(cd "$build" && pwd)
fi
if [ -n "$root" ]; then
  if [ -e "$root" ] && [ ! -d "$root" ]; then
    echo "demo.sh: VELT_DEMO_ROOT=$root is not a directory" >&2
    exit 1
  fi
  mkdir -p "$root"
  root=$(cd "$root" && pwd)
fi
cd "$(dirname "$0")/.."
if [ -z "$build" ]; then
  scripts/setup.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build veltutil veltlogin recover velt_mkdata velt_sysapps
  build=$PWD/build
fi
[ -n "$root" ] || root=$PWD/demo/data
# Beside a running session the install stops before it changes anything
# (status 3, the reason said): the start goes on over the installation as
# it stands.
rc=0
scripts/install.sh "$build" "$root" || rc=$?
if [ "$rc" -eq 3 ]; then
  echo "demo.sh: the kit is not installed again while a session runs in $root; starting over the installation as it stands" >&2
elif [ "$rc" -ne 0 ]; then
  exit "$rc"
fi
export VELTPATH=$root
veltutil=$build/programs/veltutil
# Whether APPL holds a record: its records as flat text, beside a copy.
flat=$(mktemp -d)
trap 'rm -rf "$flat"' EXIT
cp "$VELTPATH/0SA/Data/APPL.dat" "$VELTPATH/0SA/Data/APPL.key" "$flat/"
(cd "$flat" && "$veltutil" -e=APPL >/dev/null)
if [ ! -s "$flat/APPL" ]; then
  echo "demo.sh: the installation run in $VELTPATH"
  "$veltutil"
fi
rm -rf "$flat"
trap - EXIT
exec "$veltutil" "$@"
