#!/usr/bin/env bash
# Builds the program and the local servers, then runs the main job
# (tools/demo.sh): Brevonix in a conference with a demo member on this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Configured once; the build itself runs cmake again when a CMakeLists.txt changed.
[ -f build/release/build.ninja ] || cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target Brevonix confserver brevoclient
exec bash tools/demo.sh build/release
