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
#
# An installation has one group, which every account sharing the root is
# in: VELT_GROUP names it, else it is the root's group as it stands. Every
# folder of the root carries it (set-group-id, 2770) and every file the
# kit brings is 0660; a user's print folder and files stay the user's own.
#
# The site secret the passwords are stored under is made when there is
# none: random, 0640, of the installation's group, at <ROOT>/pass.key,
# where the engine looks while VELT_PASS_KEY_FILE names none (unless the
# root's velt.env, the caller's VELT_PASS_KEY_FILE or /etc/velt/pass.key
# gives one already).
#
# While a session runs on the root and holds a file the install would
# change, the install stops before changing anything, says why in one line
# and ends with status 3. Every file the kit brings is written beside its
# place and renamed onto it once complete.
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
umask 007
mkdir -p "$2"
root=$(cd "$2" && pwd)
veltutil="$build/programs/veltutil"
me=$(id -u)
group=${VELT_GROUP:-$(stat -c %G "$root")}
if ! getent group "$group" >/dev/null; then
  echo "install.sh: there is no group $group (VELT_GROUP)" >&2
  exit 1
fi
if [ "$me" -ne 0 ] && ! id -Gn | tr ' ' '\n' | grep -qxF "$group"; then
  echo "install.sh: the account $(id -un) is not in the group $group of the installation in $root" >&2
  exit 1
fi

# Whether this account may change a file's group and mode: its owner or
# the superuser.
mine() { [ "$me" -eq 0 ] || [ -O "$1" ]; }

# Nothing is changed while a running session holds a file of the install:
# the look goes over the files the installed kit names.
if [ -f "$root/00/0AD/Data/SUMMARY" ]; then
  said=$(mktemp)
  rc=0
  VELTPATH="$root" VELT_BOOTSTRAP=1 VELT_BOOT_PROBE=1 "$veltutil" -b >/dev/null 2>"$said" || rc=$?
  if [ "$rc" -eq 17 ]; then
    grep -m1 '^install: ' "$said" >&2 || true
    rm -f "$said"
    exit 3
  fi
  rm -f "$said"
fi

# Every folder of the root carries the group; a user's print folder
# (PRINT/<user>) keeps its own mode.
if [ "$(stat -c %G "$root")" != "$group" ] && ! mine "$root"; then
  echo "install.sh: $root belongs to the group $(stat -c %G "$root"); only its owner or the superuser can give it the group $group" >&2
  exit 1
fi
while IFS= read -r -d '' dir; do
  mine "$dir" || continue
  chgrp "$group" "$dir"
  case "$dir" in
    "$root"/PRINT/*) chmod g+s "$dir" ;;
    *) chmod 2770 "$dir" ;;
  esac
done < <(find "$root" -type d -print0)

# The data and index files this account made before (an engine that
# made them 0640) become the group's as well.
while IFS= read -r -d '' file; do
  mine "$file" || continue
  chgrp "$group" "$file"
  chmod g+rw,o-rwx "$file"
done < <(find "$root" -path "$root/PRINT" -prune -o -type f \( -name '*.dat' -o -name '*.key' \) ! -path "$root/pass.key" -print0)

# A file of the installation: written beside its place, given the group
# and its mode, then renamed onto it.
put() {
  local from=$1 to=$2 mode=$3
  local tmp="$to.install.$$"
  cp "$from" "$tmp"
  chgrp "$group" "$tmp"
  chmod "$mode" "$tmp"
  mv -f "$tmp" "$to"
}
(cd "$build/data/kit" && find . -type d -print0) | while IFS= read -r -d '' dir; do
  if [ ! -d "$root/$dir" ]; then
    mkdir -p "$root/$dir"
    chgrp "$group" "$root/$dir"
    chmod 2770 "$root/$dir"
  fi
done
(cd "$build/data/kit" && find . -type f -print0) | while IFS= read -r -d '' file; do
  put "$build/data/kit/$file" "$root/${file#./}" 0660
done
# The print dispatch program belongs to every installation's root.
put "$(dirname "$0")/spoolrun" "$root/spoolrun" 0770

# The site secret, unless the caller's VELT_PASS_KEY_FILE, the root's
# velt.env or the system-wide /etc/velt/pass.key gives one: the engine
# takes <ROOT>/pass.key when VELT_PASS_KEY_FILE names none.
key=$root/pass.key
if [ -n "${VELT_PASS_KEY_FILE:-}" ] || [ -e /etc/velt/pass.key ] ||
  { [ -f "$root/velt.env" ] && grep -q '^ *VELT_PASS_KEY_FILE=' "$root/velt.env"; }; then
  key=
fi
if [ -n "$key" ] && [ ! -e "$key" ]; then
  tmp="$key.install.$$"
  (umask 077 && head -c 32 /dev/urandom >"$tmp")
  chgrp "$group" "$tmp"
  chmod 0640 "$tmp"
  mv -n "$tmp" "$key"
  rm -f "$tmp"
fi

# The bootstrap's account of each file goes to install.log in the root;
# on a failure its last lines (where the bootstrap stopped) are shown.
log="$root/install.log"
rc=0
VELTPATH="$root" VELT_BOOTSTRAP=1 "$veltutil" -b >"$log.$$" 2>&1 || rc=$?
chgrp "$group" "$log.$$"
chmod 0660 "$log.$$"
mv -f "$log.$$" "$log"
if [ "$rc" -eq 17 ]; then
  grep -m1 '^install: ' "$log" >&2 || true
  exit 3
fi
if [ "$rc" -ne 0 ]; then
  tail -n 20 "$log" >&2
  echo "install.sh: veltutil -b failed in $root; its last lines are above, the whole account is in $root/install.log" >&2
  exit 1
fi
# The site's records last: a record of a key the kit ships takes the
# shipped record's place. Then the applications' data once more under the
# site's directory records: the records the kit ships for a file they send
# to a database go into its table (the bootstrap before wrote them under
# the kit's own directory records, into the native file).
if [ -n "$records" ]; then
  if ! VELTPATH="$root" "$build/data/velt_mkdata" --site "$records" >>"$root/install.log" 2>&1; then
    tail -n 5 "$root/install.log" >&2
    echo "install.sh: the records of $records could not be written into $root; the account is in $root/install.log" >&2
    exit 1
  fi
  if ! VELTPATH="$root" VELT_BOOTSTRAP=1 VELT_BOOT_SITE_DATA=1 "$veltutil" -b >>"$root/install.log" 2>&1; then
    tail -n 15 "$root/install.log" >&2
    echo "install.sh: the kit's records of the files $records sends to another driver could not be written there; the account is in $root/install.log" >&2
    exit 1
  fi
fi
