#!/usr/bin/env bash
# Installs the packages the build and the tests need; does nothing when they
# are all present. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build g++ ccache libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev libncurses-dev libsqlite3-dev liblua5.4-dev tmux clang-format-14 mold cups-client cups-daemon
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql libpq-dev jq bc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
