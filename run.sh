#!/usr/bin/env bash
# Installs what is missing, builds the release build and runs the program: the desktop program
# on the simulated counter when a display is there, else the main job without windows.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZYN_BUILD_TESTS=OFF
cmake --build "$root/build/release" -j2
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # A first start opens the simulated counter "DemoData" without asking.
  exec "$root/build/release/apps/zyn-app/zyn-app" --home "$root/build/run-home" --demo
fi
"$root/build/release/apps/zyn-headless/zyn-headless" --version
# The main job: ten seconds of the built-in simulated counter through sessions, stores, Allan
# deviations and a log file, with a status line every second.
"$root/build/release/apps/zyn-headless/zyn-headless" --home "$root/build/demo" --source DemoData \
  --interval 100 --seconds 10
