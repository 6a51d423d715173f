#!/usr/bin/env bash
# Installs the system applications' kit of a build tree into a data root,
# as a new installation is made: the kit copied over the root and
# installed by veltutil -b (the site's own records, such as the keymaps
# veltutil -k wrote and the USER records, stay). While the APPL file holds
# no record, the first start of veltutil on a terminal is the installation
# run: it writes the system applications' APPL records, runs INSTALL and
# ends (scripts/demo.sh makes it).
#
#   scripts/install.sh BUILD ROOT    (BUILD: a build tree with velt_sysapps
#                                     and veltutil built; ROOT: the data
#                                     root, made when missing)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: scripts/install.sh BUILD ROOT" >&2
  exit 1
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
root=$(cd "$2" && pwd)
veltutil="$build/programs/veltutil"
cp -R "$build/data/kit/." "$root/"
# The print dispatch program belongs to every installation's root.
install -m 0755 "$(dirname "$0")/spoolrun" "$root/spoolrun"
# The bootstrap's account of each file goes to install.log in the root;
# on a failure its last lines (where the bootstrap stopped) are shown.
if ! VELTPATH="$root" VELT_BOOTSTRAP=1 "$veltutil" -b >"$root/install.log" 2>&1; then
  tail -n 15 "$root/install.log" >&2
  echo "install.sh: veltutil -b failed in $root; its last lines are above, the whole account is in $root/install.log" >&2
  exit 1
fi
