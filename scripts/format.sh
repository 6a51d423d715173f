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
  # A file whose text was found in style before by the same clang-format
  # and style is not checked again: the check keeps the hash of each such
  # text (git's, of the file as it is now) under the user's cache folder, in
  # a folder named by the formatter's version and the style file's text.
  cache=""
  if [ -n "${XDG_CACHE_HOME:-}${HOME:-}" ]; then
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/velt-format/$({ "$fmt" --version; cat .clang-format; } | git hash-object --stdin)"
    mkdir -p "$cache" 2>/dev/null || cache=""
  fi
  mapfile -t hashes < <(git hash-object -- "${files[@]}")
  todo=()
  for i in "${!files[@]}"; do
    [ -n "$cache" ] && [ -e "$cache/${hashes[$i]}" ] || todo+=("${files[$i]}")
  done
  # A hundred files a run and a run a core: one run a file spent two thirds
  # of the check starting clang-format. Each file out of style is named in
  # its report's lines ("FILE:LINE:COLUMN: error: code should be ...").
  rc=0
  report=""
  if [ ${#todo[@]} -gt 0 ]; then
    report=$(printf '%s\0' "${todo[@]}" | xargs -0 -n 100 -P "$(nproc)" "$fmt" --dry-run -Werror 2>&1 >/dev/null) ||
      rc=$?
  fi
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
  if [ -n "$cache" ]; then
    for i in "${!files[@]}"; do : >"$cache/${hashes[$i]}" 2>/dev/null || true; done
  fi
  echo "format: ${#files[@]} files checked (${#todo[@]} of them by $fmt, the others as found before)"
else
  "$fmt" -i "${files[@]}"
fi
