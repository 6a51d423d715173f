#!/bin/sh
# The fake dispatch program of the print manager's tests (pm_testing.h):
# its words (its own path first), one a line, into "args" beside itself,
# the option file and the print file copied there as "spooled.cfg" and
# "spooled.prt"; after FAKE_SPOOL_SLEEP seconds (when set) "done".
here=${0%/*}
printf '%s\n' "$0" >"$here/args"
for a in "$@"; do printf '%s\n' "$a" >>"$here/args"; done
for a in "$@"; do
  case $a in
    -config=*) cp -- "${a#-config=}" "$here/spooled.cfg" ;;
    *) cp -- "$a" "$here/spooled.prt" ;;
  esac
done
[ -n "$FAKE_SPOOL_SLEEP" ] && sleep "$FAKE_SPOOL_SLEEP"
: >"$here/done"
