#!/usr/bin/env bash
# Lays out every C++ file of the tree in the root .clang-format's style, or,
# with --check, lists the files that are not and fails.
# The clang-format release is pinned (clang-format-14, Debian 12's): another
# release can lay out the same code otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=clang-format-14
command -v "$fmt" >/dev/null || { echo "$fmt is not installed (scripts/setup.sh installs it)"; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  # A hundred files a run and a run a core: one run a file spent two thirds
  # of the check starting clang-format. Each file out of style is named in
  # its report's lines ("FILE:LINE:COLUMN: error: code should be ...").
  rc=0
  report=$(printf '%s\0' "${files[@]}" | xargs -0 -n 100 -P "$(nproc)" "$fmt" --dry-run -Werror 2>&1 >/dev/null) || rc=$?
  mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" |
    sort -u | grep -Fx -f <(printf '%s\n' "${files[@]}"))
  if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted (run scripts/format.sh):"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "$fmt failed:"
    echo "$report"
    exit 1
  fi
  echo "format: ${#files[@]} files checked"
else
  "$fmt" -i "${files[@]}"
fi
