#!/usr/bin/env bash
# The bulk utilities against the sqlite3 shell on the same text, in one run:
# LINES lines of 100 bytes loaded into a new native data file (veltutil -i=)
# and into a new SQLite table (.import), then written back to a text file
# (veltutil -e=, and a SELECT to a file). Each step runs RUNS times in
# turn, native and SQLite one after the other; the medians and their ratios
# are printed (ratio: SQLite's time over the native time, above 1 the
# native utility is faster). Both exports must give back the loaded text.
#
#   bench/bulk_bench.sh [VELTUTIL] [LINES] [RUNS]
#
# VELTUTIL defaults to build/programs/veltutil, LINES to 500000, RUNS to 3.
# SQLite runs with journal_mode=OFF and synchronous=OFF; the sqlite3 shell
# is installed with apt-get when it is missing and this runs as root.
set -euo pipefail

veltutil=${1:-build/programs/veltutil}
lines=${2:-500000}
runs=${3:-3}

if [[ ! -x $veltutil ]]; then
  echo "bulk_bench: $veltutil is not a program (build it: ninja -C build veltutil)" >&2
  exit 2
fi
if ! command -v sqlite3 >/dev/null; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    apt-get install -y sqlite3 >/dev/null || { apt-get update >/dev/null && apt-get install -y sqlite3 >/dev/null; }
  fi
  command -v sqlite3 >/dev/null || { echo "bulk_bench: the sqlite3 shell is missing (apt-get install sqlite3)" >&2; exit 2; }
fi
veltutil=$(cd "$(dirname "$veltutil")" && pwd)/$(basename "$veltutil")

work=$(mktemp -d "${TMPDIR:-/tmp}/bulkXXXXXX")
trap 'rm -rf "$work"' EXIT

# LINES lines of exactly 100 bytes: an 8-digit number, then letters and
# digits that vary from line to line (no commas or quotes, so that the
# shell's CSV import takes each line as one field).
awk -v n="$lines" 'BEGIN {
  a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
  x = 12345
  for (i = 0; i < n; i++) {
    s = sprintf("%08d", i)
    for (j = 8; j < 100; j++) { x = (x * 1103515245 + 12345) % 2147483648; s = s substr(a, int(x / 65536) % 62 + 1, 1) }
    print s
  }
}' >"$work/source"

# Runs the rest of the line and prints its wall seconds and its processor
# seconds (user and system); its output goes to $work/log, and a failure
# ends the benchmark with that log.
timed() {
  local TIMEFORMAT='%R %U %S' t
  if ! t=$( { time "$@" >>"$work/log" 2>&1; } 2>&1); then
    echo "bulk_bench: failed: $*" >&2
    cat "$work/log" >&2
    exit 1
  fi
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t"
}

sqlite_setup="PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"

declare -a nat_load nat_export lite_load lite_export
for ((r = 0; r < runs; r++)); do
  # Native load: the text file "lines" becomes lines.dat.
  rm -f "$work/lines" "$work/lines.dat"
  cp "$work/source" "$work/lines"
  nat_load+=("$(timed "$veltutil" "-i=$work/lines")")
  # Native export: lines.dat becomes the text file "lines" again.
  rm -f "$work/lines"
  nat_export+=("$(timed "$veltutil" "-e=$work/lines")")
  cmp -s "$work/lines" "$work/source" || { echo "bulk_bench: veltutil -e= did not give back the loaded text" >&2; exit 1; }

  rm -f "$work/lite.db" "$work/lite.txt"
  sqlite3 "$work/lite.db" "$sqlite_setup CREATE TABLE t (line TEXT);" >/dev/null
  lite_load+=("$(timed sqlite3 "$work/lite.db" -cmd "$sqlite_setup" -cmd ".mode csv" ".import $work/source t")")
  lite_export+=("$(timed sqlite3 "$work/lite.db" -cmd "$sqlite_setup" -cmd ".mode list" -cmd ".output $work/lite.txt" \
    "SELECT line FROM t;")")
  cmp -s "$work/lite.txt" "$work/source" || { echo "bulk_bench: the SELECT did not give back the loaded text" >&2; exit 1; }
done

# The median of the values of one column (1: wall, 2: processor).
median() {
  local col=$1
  shift
  printf '%s\n' "$@" | awk -v c="$col" '{ print $c }' | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "$lines lines of 100 bytes, median of $runs runs (seconds; ratio: sqlite3 over veltutil, above 1 veltutil is faster)"
printf '%-8s %12s %12s %8s %12s %12s %8s\n' "" "veltutil" "sqlite3" "ratio" "cpu veltutil" "cpu sqlite3" "ratio"
row() {
  local name=$1 nw nc lw lc
  shift
  local -n nat=$1 lite=$2
  nw=$(median 1 "${nat[@]}")
  nc=$(median 2 "${nat[@]}")
  lw=$(median 1 "${lite[@]}")
  lc=$(median 2 "${lite[@]}")
  printf '%-8s %12.3f %12.3f %8s %12.3f %12.3f %8s\n' "$name" "$nw" "$lw" "$(ratio "$lw" "$nw")" "$nc" "$lc" \
    "$(ratio "$lc" "$nc")"
}
row load nat_load lite_load
row export nat_export lite_export
printf '%-8s %12s %12s\n' "bytes" "$(stat -c %s "$work/lines.dat")" "$(stat -c %s "$work/lite.db")"
