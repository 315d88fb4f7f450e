#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZYN_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j2
"$root/build/release/apps/zyn-source/zyn-source" --version
# The main job for now: ten seconds of live report lines from the built-in simulated counter.
"$root/build/release/apps/zyn-source/zyn-source" --seconds 10 DemoData
