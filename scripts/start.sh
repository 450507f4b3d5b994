#!/usr/bin/env bash
# Sets up, builds and starts the Fenwright window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec "${FENWRIGHT_BUILD:-build}/src/ui/fenwright"
