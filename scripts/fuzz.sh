#!/usr/bin/env bash
# Builds the fuzz configuration (clang, build-fuzz/) and runs every fuzz
# target, or the ones named, for the same time each, a few at once; each
# target keeps its corpus under the work folder, starting from the seeds
# the tree ships, and a finding is written there as <target>-crash-... (or
# -timeout-, -leak-, -oom-). Prints a line a target: its exit code, the
# inputs it ran and the findings.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [-w WORKDIR] [TARGET...]
#     defaults: 600 seconds, 2 at once, /tmp/velt-fuzz, every target
set -euo pipefail
cd "$(dirname "$0")/.."
secs=600 par=2 work=/tmp/velt-fuzz
while getopts t:j:w: o; do
  case $o in
    t) secs=$OPTARG ;;
    j) par=$OPTARG ;;
    w) work=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(recover_fuzz native_fuzz tmnet_fuzz tmnet_cli_fuzz cmpl_script_fuzz se_line_fuzz
  port_fuzz bs_fuzz net_proto_fuzz pb_expr_fuzz calc_fuzz em_fuzz resm_fuzz qp_pend_fuzz sb_ctl_fuzz sb_map_fuzz)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELT_FUZZ=ON -DVELT_TESTS=ON >/dev/null
ninja -C build-fuzz "${targets[@]}" velt_stmt >/dev/null
mkdir -p "$work"
# The statement line's target works on the editor's fixture root.
[ -d "$work/se_root" ] || build-fuzz/editor/velt_stmt "$work/se_root" write >/dev/null
export secs work
one() {
  local t=$1 bin seeds=""
  bin=$(find build-fuzz -name "$t" -type f -perm -u+x | head -1)
  case $t in
    calc_fuzz) seeds=compile/fuzz/seeds ;;
    pb_expr_fuzz) seeds=query/fuzz/seeds ;;
    net_proto_fuzz) seeds=remote/fuzz/corpus ;;
  esac
  mkdir -p "$work/corpus-$t"
  [ -z "$seeds" ] || cp -n "$seeds"/* "$work/corpus-$t/"
  local rc=0
  # A target that outlives its time by two minutes is stopped.
  VELT_STMT_ROOT=$work/se_root timeout $((secs + 120)) "$bin" -max_total_time="$secs" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="$work/$t-" "$work/corpus-$t" >"$work/$t.log" 2>&1 || rc=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  echo "$t: exit $rc, ${runs:-?} inputs, $(find "$work" -maxdepth 1 -name "$t-*" | wc -l) findings (log $work/$t.log)"
}
export -f one
printf '%s\n' "${targets[@]}" | xargs -P "$par" -I{} bash -c 'one {}'
