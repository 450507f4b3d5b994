#!/usr/bin/env bash
# The compacting delete against its floor, on fresh copies of the 100 MB bench map (made once
# by make_archive, as compare.sh makes it), in two cases that each leave dead space past a
# quarter of the map and so make the delete compact it:
#
#   patterns  fenwright-cli deletes '*.mdx' and '*skin*5*', about 40% of the map in some two
#             thousand files scattered across it, and the map is copied in as many stretches
#   one file  the map with a file of 40% of its size added (--no-compress), then that file
#             deleted: the copy is two stretches, and the delete's own work is least
#
# The floor is what the copy alone costs: `cp` of a file the size of what the delete keeps,
# then an fsync of the copy (`sync FILE`). Beside it, the same followed by `rm` of a file the
# size of the map, as a compaction ends by dropping the file it replaced (the file system frees
# its blocks then, which on some disks takes as long as the flush). The sides of a case are interleaved, each run one
# further along their list, on a disk synced first; the ratio is the median of the ratios of
# each run's pair, so a drift of the machine's speed falls on both. With --before, another
# build's fenwright-cli is timed in the same runs (to show a change's effect).
#
#   bench/compact.sh [--runs N] [--size MB] [--build DIR] [--before CLI]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FENWRIGHT_BUILD:-$root/build}"
runs=9
size=100
before=""
while [ $# -gt 0 ]; do
    case "$1" in
    --runs) runs="$2"; shift ;;
    --size) size="$2"; shift ;;
    --build) build="$2"; shift ;;
    --before) before="$(realpath "$2")"; shift ;;
    *) echo "usage: bench/compact.sh [--runs N] [--size MB] [--build DIR] [--before CLI]" >&2
       exit 2 ;;
    esac
    shift
done

build="$(realpath -m "$build")"
cli="${FENWRIGHT_CLI:-$build/src/cli/fenwright-cli}"
for needed in "$cli" "$build/bench/make_archive" "$build/bench/measure"; do
    if [ ! -x "$needed" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" -j "${BUILD_JOBS:-2}" --target fenwright-cli make_archive measure
        break
    fi
done
measure="$build/bench/measure"
archives="${BENCH_ARCHIVES:-$build/bench/archives}"
mkdir -p "$archives"
master="$archives/map-${size}mb.w3x"
[ -f "$master" ] || "$build/bench/make_archive" map "$master" "$size" $((size * 50))
work="$(mktemp -d "$archives/compact.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The one-file case's map: the bench map with the big file in it.
"$build/bench/make_archive" data "$work/big.bin" $(($(stat -c %s "$master") * 2 / 5))
cp "$master" "$work/with-big.w3x"
"$cli" add "$work/with-big.w3x" "$work/big.bin" 'war3mapImported\big.bin' --no-compress >/dev/null
rm -f "$work/big.bin"

map_of() { [ "$1" = patterns ] && echo "$master" || echo "$work/with-big.w3x"; }
delete_args() {
    if [ "$1" = patterns ]; then echo '*.mdx *skin*5*'; else echo 'war3mapImported\big.bin'; fi
}

# A delete by the program $2 on a fresh copy: prints "seconds compacted kept-bytes".
delete_once() {
    local case="$1" program="$2" copy="$work/map.w3x"
    rm -f "$copy"
    cp "$(map_of "$case")" "$copy"
    sync
    local inode line names
    inode=$(stat -c %i "$copy")
    read -r -a names <<<"$(delete_args "$case")"
    line=$("$measure" "$program" delete "$copy" "${names[@]}" 2>&1 >/dev/null | grep '^measure: ' | tail -1)
    local compacted=no
    [ "$(stat -c %i "$copy")" != "$inode" ] && compacted=yes
    [ "$(echo "$line" | cut -d' ' -f4)" = 0 ] || compacted=failed
    echo "$(echo "$line" | cut -d' ' -f2) $compacted $(stat -c %s "$copy")"
}

# The copy floor for the case's kept size, with "rm" the removal of a copy of the map after it:
# prints "seconds".
floor_once() {
    local source="$work/kept-$1.bin" target="$work/floor.bin" old="$work/old.w3x"
    rm -f "$target" "$old"
    local script='cp "$1" "$2" && sync "$2"'
    if [ "${2:-}" = rm ]; then
        cp "$(map_of "$1")" "$old"
        script="$script"' && rm "$3"'
    fi
    sync
    "$measure" sh -c "$script" sh "$source" "$target" "$old" 2>&1 >/dev/null |
        grep '^measure: ' | tail -1 | cut -d' ' -f2
}

echo "machine: $(nproc) cores, load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
sides="ours floor floor+rm"
[ -n "$before" ] && sides="ours before floor floor+rm"
read -r -a order <<<"$sides"
: >"$work/times"
for case in patterns one-file; do
    read -r _ compacted kept < <(delete_once "$case" "$cli")
    if [ "$compacted" != yes ]; then
        echo "compact: the $case delete did not compact the map ($compacted)" >&2
        exit 1
    fi
    mv "$work/map.w3x" "$work/kept-$case.bin"
    echo "$case: the map is $(stat -c %s "$(map_of "$case")") bytes, the delete keeps $kept"
    for run in $(seq "$runs"); do
        n=${#order[@]}
        for step in $(seq 0 $((n - 1))); do
            side=${order[$(((run + step) % n))]}
            case "$side" in
            ours) read -r seconds compacted _ < <(delete_once "$case" "$cli") ;;
            before) read -r seconds compacted _ < <(delete_once "$case" "$before") ;;
            floor) seconds=$(floor_once "$case") compacted=yes ;;
            floor+rm) seconds=$(floor_once "$case" rm) compacted=yes ;;
            esac
            [ "$compacted" = yes ] || echo "compact: a $side run of $case did not compact ($compacted)" >&2
            echo "$case $side $run $seconds" >>"$work/times"
        done
    done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '%-9s %-7s %10s %10s %6s %10s %6s\n' case side median floor ratio floor+rm ratio
awk -v sides="$sides" '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
            t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
        }
        return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    function cell(k, side,    n, r, list) {
        n = 0
        for (r = 1; r <= runs; r++) list[++n] = t[k, side, r]
        return median(list, n)
    }
    function ratio(k, side, floor,    n, r, list) {
        n = 0
        for (r = 1; r <= runs; r++) list[++n] = t[k, side, r] / t[k, floor, r]
        return median(list, n)
    }
    { t[$1, $2, $3] = $4; if ($3 > runs) runs = $3 }
    END {
        ns = split(sides, list, " ")
        nc = split("patterns one-file", cases, " ")
        for (c = 1; c <= nc; c++) {
            k = cases[c]
            for (s = 1; s <= ns; s++) {
                side = list[s]
                if (side ~ /^floor/) continue
                printf "%-9s %-7s %7.1f ms %7.1f ms %6.2f %7.1f ms %6.2f\n", k, side,
                    cell(k, side) * 1000, cell(k, "floor") * 1000, ratio(k, side, "floor"),
                    cell(k, "floor+rm") * 1000, ratio(k, side, "floor+rm")
            }
        }
    }' "$work/times"
