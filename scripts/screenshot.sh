#!/usr/bin/env bash
# Takes the README's picture of the window, docs/fenwright-window.png: Fenwright is started on a
# virtual screen (Xvfb) exactly as big as its window, 7650 x 3465 twips = 510 x 231 pixels, so the
# window, centred, fills the screen, and the screen is saved. Builds only the window program, in
# build/ (set FENWRIGHT_BUILD to use another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${FENWRIGHT_BUILD:-build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target fenwright -j "$(nproc)"

mkdir -p docs
export FENWRIGHT_PROGRAM="$build/src/ui/fenwright" FENWRIGHT_PICTURE="docs/fenwright-window.png"
export QT_QPA_PLATFORM=xcb
xvfb-run --auto-servernum --server-args="-screen 0 510x231x24" bash -c '
    set -euo pipefail
    # xvfb-run can hand over before the server takes connections; Qt would give up at once.
    for _ in $(seq 50); do
        timeout 1 import -window root png:/dev/null 2>/dev/null && break
        sleep 0.2
    done
    "$FENWRIGHT_PROGRAM" & program=$!
    trap "kill $program 2>/dev/null || true" EXIT
    # Wait for the window to be shown, then give it a moment to paint. (Asked for a window that is
    # not there yet, import waits for a click: hence the timeout.)
    shown=no
    for _ in $(seq 30); do
        if timeout 1 import -window "Fenwright 1.0" png:/dev/null 2>/dev/null; then
            shown=yes
            break
        fi
        kill -0 "$program" 2>/dev/null || break
        sleep 0.2
    done
    if [ "$shown" != yes ]; then
        echo "The Fenwright window did not appear on the virtual screen." >&2
        exit 1
    fi
    sleep 1
    import -window root -strip -define png:compression-level=9 "$FENWRIGHT_PICTURE"
'
echo "Saved $FENWRIGHT_PICTURE"
