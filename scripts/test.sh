#!/usr/bin/env bash
# Builds the two configurations and runs every test in both:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer (RelWithDebInfo)
#   build/       the optimised build scripts/demo.sh runs (RelWithDebInfo), with
#                the benchmarks compiled so that one that stops building is seen
#                (they are not run here)
# Both compile through ccache. Exits non-zero when a build fails or a test
# fails in either run; both runs' results are printed either way.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# More tests than cores at once: many tests wait on sockets, child
# processes or tmux, and on 2 cores four at a time ran both suites about a
# sixth faster than two, while six or eight ran no faster than four. On
# larger machines at most four more than the cores, so that the tests that
# time their peers' answers are not starved.
test_jobs=$((jobs + (jobs < 4 ? jobs : 4)))

# Every C++ file of the tree is in the root .clang-format's style. The version
# is pinned: another clang-format release can lay out the same code otherwise.
scripts/format.sh --check

# One compiler cache for every checkout: paths under the checkout are hashed
# relative to it, so a fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_TESTS=ON "$@" >/dev/null
  grep -q "ccache" "$dir/CMakeFiles/rules.ninja" || echo "note: $dir does not compile through ccache (not installed?)"
}

configure build-asan -DVELT_ASAN=ON
configure build -DVELT_ASAN=OFF -DVELT_BENCH=ON
ninja -C build-asan -j "$jobs"
ninja -C build -j "$jobs"

# The SQL tests run against a PostgreSQL server of their own and SQLite; here
# a test that cannot reach them fails instead of skipping.
export VELT_REQUIRE_SQL=1
# So does a print test whose private scheduler cannot start: scripts/setup.sh
# installs it.
export VELT_REQUIRE_PRINT=1

# The tests' scratch folders (the data files they write, the roots they copy,
# the SQL tests' database cluster, the print scheduler's spool) go under
# TMPDIR. Unless it is set, and when /tmp is on a disk, they go to a folder of
# this run's own on the memory file system, when the machine has one with
# room, removed at the end: on a disk's file system creating, writing and
# removing those files took a seventh to a quarter of the optimised tree's
# test CPU. Everyone may write in it, as in /tmp (the SQL tests' server runs
# as the user postgres when the tests run as root), and the tests name it
# through a link in /tmp: the print scheduler takes a file under /dev for a
# device.
if [ -z "${TMPDIR:-}" ] && [ "$(stat -f -c %T /tmp)" != tmpfs ] &&
  [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
  [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -ge 2097152 ] &&
  scratch=$(mktemp -d /dev/shm/velt-tests.XXXXXX); then
  chmod 1777 "$scratch"
  link="/tmp/${scratch##*/}"
  trap 'rm -rf "$scratch"; rm -f "$link"' EXIT
  ln -s "$scratch" "$link"
  export TMPDIR="$link"
fi
failed=()
for dir in build-asan build; do
  echo "== tests in $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 300 || failed+=("$dir")
done
# Every test program once more, all its tests in one process, as a
# developer runs one by hand: a test that leaves the engine's process-wide
# state otherwise than it found it fails a later test there. The optimised
# tree only: the sanitizer tree's run of each test alone has been had.
echo "== every test program whole, in build"
scripts/test_whole.sh build "$jobs" || failed+=("build, whole")
if [ ${#failed[@]} -gt 0 ]; then
  echo "tests failed in: ${failed[*]}"
  exit 1
fi
