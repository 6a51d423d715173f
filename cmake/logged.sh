#!/bin/sh
# Runs one build step with its output kept in a log of the build tree:
#   logged.sh LOG COMMAND [ARGUMENT ...]
# The build's own progress line says which step runs; on a failure the
# log's last lines and where the whole of it is go to standard error.
log=$1
shift
if "$@" >"$log" 2>&1; then
  exit 0
fi
tail -n 20 "$log" >&2
echo "$(basename "$1") failed; its whole output is in $log" >&2
exit 1
