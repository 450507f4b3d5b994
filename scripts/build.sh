#!/usr/bin/env bash
# Configures and builds Fenwright into build/ (set FENWRIGHT_BUILD to use another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FENWRIGHT_BUILD:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
