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
  bad=()
  for f in "${files[@]}"; do
    "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    echo "not formatted (run scripts/format.sh):"
    printf '  %s\n' "${bad[@]}"
    exit 1
  fi
  echo "format: ${#files[@]} files checked"
else
  "$fmt" -i "${files[@]}"
fi
