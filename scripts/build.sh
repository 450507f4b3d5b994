#!/usr/bin/env bash
# Configures and builds Fenwright into build/ (set FENWRIGHT_BUILD to use another folder).
# FENWRIGHT_WERROR=ON makes compiler warnings errors, as CI builds; further arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${FENWRIGHT_BUILD:-build}"
# Passed every time, so that a folder configured once for CI does not stay strict.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFENWRIGHT_WERROR="${FENWRIGHT_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
