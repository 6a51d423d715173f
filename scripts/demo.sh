#!/usr/bin/env bash
# Builds the optimised configuration (the one scripts/test.sh tests, in
# build/) and starts veltutil on the demo installation under the checkout
# (demo/data is its data root). Safe to run again: the MESSAGE, TOKEN and
# DFLTMAP files are built again in place and every other file of demo/data
# (the keymaps -k wrote, a USER file) stays.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build veltutil veltlogin recover velt_mkdata velt_sysapps
mkdir -p demo/data
export VELTPATH="$PWD/demo/data"
# The message texts, token groups and default keymaps of the installation,
# opened through 0AD's FILE records of the compiled system applications.
build/data/velt_mkdata data/messages/00.msg data/tokens/tokens.src data/keymaps/default.keys --dict build/data/staging
exec build/runtime/veltutil "$@"
