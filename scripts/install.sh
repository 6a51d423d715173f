#!/usr/bin/env bash
# Installs the system applications' kit of a build tree into a data root,
# as a new installation is made: the kit copied over the root and
# installed by veltutil -b (the site's own records, such as the keymaps
# veltutil -k wrote and the USER records, stay). While the APPL file holds
# no record, the first start of veltutil on a terminal is the installation
# run: it writes the system applications' APPL records, runs INSTALL and
# ends (scripts/demo.sh makes it).
#
#   scripts/install.sh BUILD ROOT [RECORDS]
#                                    (BUILD: a build tree with velt_sysapps
#                                     and veltutil built; ROOT: the data
#                                     root, made when missing; RECORDS: the
#                                     site's own records of system
#                                     administration, [0SA FILE] lines as
#                                     the README gives them, written into
#                                     the root by the build's velt_mkdata
#                                     --site after the kit: a record of a
#                                     key the root holds takes its place)
set -euo pipefail
if [ $# -ne 2 ] && [ $# -ne 3 ]; then
  echo "usage: scripts/install.sh BUILD ROOT [RECORDS]" >&2
  exit 1
fi
records=""
if [ $# -eq 3 ]; then
  if [ ! -f "$3" ] || [ ! -r "$3" ]; then
    echo "install.sh: the records file $3 cannot be read" >&2
    exit 1
  fi
  records=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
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
# The site's records last: a record of a key the kit ships takes the
# shipped record's place.
if [ -n "$records" ]; then
  if ! VELTPATH="$root" "$build/data/velt_mkdata" --site "$records" >>"$root/install.log" 2>&1; then
    tail -n 5 "$root/install.log" >&2
    echo "install.sh: the records of $records could not be written into $root; the account is in $root/install.log" >&2
    exit 1
  fi
fi
