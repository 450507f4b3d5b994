#!/usr/bin/env bash
# Crash trials: kills each command of fenwright-cli (add of a large file, rename, delete,
# protect) with SIGKILL at random moments on a copy of a real map, then StormLib making the
# same change in place, and prints one line per command and library. Fails when a trial of ours
# left an archive that reads back neither as before nor as after.
#
#   bench/crash.sh [--short] [--build DIR] [--trials N]
#
# The long form runs 200 trials per command with a 32 MB file to add; --short runs 20 with a
# 4 MB file (the test command runs it). The map is "(2)EchoIsles.w3x" of the shared fixtures when
# ../shared is present, else a map made by bench/make_archive.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FENWRIGHT_BUILD:-$root/build}"
trials=200
big_bytes=$((32 * 1024 * 1024))
while [ $# -gt 0 ]; do
    case "$1" in
    --short) trials=20; big_bytes=$((4 * 1024 * 1024)) ;;
    --build) build="$2"; shift ;;
    --trials) trials="$2"; shift ;;
    *) echo "usage: bench/crash.sh [--short] [--build DIR] [--trials N]" >&2; exit 2 ;;
    esac
    shift
done

build="$(realpath -m "$build")"
cli="${FENWRIGHT_CLI:-$build/src/cli/fenwright-cli}"
# Builds what is missing; two jobs by default, as the machine is often shared.
for needed in "$cli" "$build/bench/storm_change" "$build/bench/make_archive" "$build/bench/crash_trials"; do
    if [ ! -x "$needed" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" -j "${BUILD_JOBS:-2}" --target fenwright-cli storm_change make_archive crash_trials
        break
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/fenwright-crash.XXXXXX")"
keep=0
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

shared="${FENWRIGHT_SHARED:-$root/../shared}"
fixture="$shared/fixtures/sethmachine__pyw3x/(2)EchoIsles.w3x"
if [ -f "$fixture" ]; then
    map="$fixture"
    echo "map: $(basename "$fixture") (shared fixture), $(stat -c %s "$fixture") bytes"
else
    map="$work/made.w3x"
    "$build/bench/make_archive" map "$map" 1 40
    echo "map: made by make_archive (../shared is absent), $(stat -c %s "$map") bytes"
fi
"$build/bench/make_archive" data "$work/big.bin" "$big_bytes"
echo "file to add: $((big_bytes / 1024 / 1024)) MB; trials per command: $trials"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
"$build/bench/crash_trials" --cli "$cli" \
    --storm "$build/bench/storm_change" --map "$map" --big "$work/big.bin" \
    --trials "$trials" --seed "${CRASH_SEED:-$RANDOM}" --work "$work/trials" || status=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$status" = 1 ]; then
    keep=1
    echo "the corrupt archives are kept in $work/trials/corrupt"
fi
exit "$status"
