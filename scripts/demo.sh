#!/usr/bin/env bash
# Builds the optimised configuration (the one scripts/test.sh tests, in
# build/), installs the system applications' kit into the demo
# installation under the checkout (demo/data is its data root) and starts
# veltutil there. Safe to run again: the kit goes over the installation as
# veltutil -b installs it, every file of the site's own (the keymaps -k
# wrote, the USER records) stays, and the installation run is made only
# while APPL holds no record (scripts/install.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build veltutil veltlogin recover velt_mkdata velt_sysapps
scripts/install.sh build demo/data
export VELTPATH="$PWD/demo/data"
exec build/runtime/veltutil "$@"
