#!/usr/bin/env bash
# Runs every test program of a build tree whole: all its tests in one
# process, as a developer runs it by hand, where CTest runs one test a
# process. A test that leaves the engine's process-wide state (open files,
# memory files, scopes, caches, registered points, the window manager)
# otherwise than it found it fails a later test here, or the program ends.
#   scripts/test_whole.sh TREE [JOBS]
# Each program runs in the folder and with the environment CTest gives its
# tests, JOBS programs at a time (default: the processors), under the
# private PostgreSQL cluster the SQL tests use. Prints a line a program
# (its end status and seconds) and, for a program that failed, its failed
# tests and the end of its output; exits non-zero when any program failed.
# A program is never left out: one that cannot run whole fails the step.
set -uo pipefail
tree=${1:-}
jobs=${2:-$(nproc)}
if [ -z "$tree" ] || [ ! -d "$tree" ]; then
  echo "usage: $0 TREE [JOBS]" >&2
  exit 2
fi
tree=$(cd "$tree" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

# Each program once, with its tests' folder and environment (the first
# test's: all tests of a program share them).
list=$(ctest --test-dir "$tree" --show-only=json-v1 | jq -r '
  [.tests[] | select(.command != null and (.command | any(startswith("--gtest_filter="))))
   | {prog: .command[0],
      dir: ((.properties // []) | map(select(.name == "WORKING_DIRECTORY")) | .[0].value // "."),
      env: ((.properties // []) | map(select(.name == "ENVIRONMENT")) | .[0].value // [] | join(" "))}]
  | unique_by(.prog) | .[] | "\(.prog)\t\(.dir)\t\(.env)"')
if [ -z "$list" ]; then
  echo "no test programs in $tree" >&2
  exit 2
fi

logs=$(mktemp -d "${TMPDIR:-/tmp}/velt-whole.XXXXXX")
pg="$tree/sql/pg"
cleanup() {
  [ -x "$src/sql/testing/pg_cluster.sh" ] && [ -d "$pg" ] && "$src/sql/testing/pg_cluster.sh" stop "$pg" >/dev/null 2>&1
  rm -rf "$logs"
}
trap cleanup EXIT
if [ -d "$tree/sql" ]; then
  "$src/sql/testing/pg_cluster.sh" start "$pg" >/dev/null || true
fi

run_one() {
  local prog=$1 dir=$2 env=$3 logs=$4
  local name start rc
  name=$(basename "$prog")
  start=$(date +%s.%N)
  # shellcheck disable=SC2086 # the environment is NAME=value words
  (cd "$dir" && env $env "$prog" >"$logs/$name.log" 2>&1)
  rc=$?
  printf '%s %s %.1f\n' "$name" "$rc" "$(echo "$(date +%s.%N) - $start" | bc)" >"$logs/$name.rc"
}
export -f run_one
printf '%s\n' "$list" | tr '\t' '\037' |
  xargs -d '\n' -P "$jobs" -I{} bash -c 'IFS=$'"'"'\037'"'"' read -r p d e <<<"$1"; run_one "$p" "$d" "$e" "$2"' _ {} "$logs"

failed=0
for f in "$logs"/*.rc; do
  read -r name rc secs <"$f"
  if [ "$rc" = 0 ]; then
    echo "whole: $name passed (${secs}s)"
    continue
  fi
  failed=1
  echo "whole: $name FAILED, end status $rc (${secs}s)"
  grep '^\[  FAILED  \] [A-Za-z]' "$logs/$name.log" | sed 's/ ([0-9]* ms)$//' | sort -u | head -20 | sed 's/^/  /'
  tail -15 "$logs/$name.log" | sed 's/^/  | /'
done
exit $failed
