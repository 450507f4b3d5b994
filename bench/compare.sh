#!/usr/bin/env bash
# Speed and memory of fenwright-cli against StormLib making the same change in place, without and
# with an fsync. For each size it makes (once, then keeps) a map of about 1, 10, 100 or 500 MB with
# 100, 1,000, 5,000 or 10,000 PKWARE-compressed files, (listfile) and (attributes), and times, in
# one run and alternating between the three, every command on a fresh copy of it:
#
#   contains  a rename of a name the map lacks: ours finds the map, looks for "PROTECTED" and for
#             the name and stops there; StormLib opens the map twice and makes the same two
#             look-ups
#   rename    war3map.j to war3map_renamed.j
#   delete    war3map.doo
#   add       a 1 MB file, PKWARE-compressed
#   protect   the six steps, without a backup copy
#
# It prints the median wall time of each, the ratio ours / StormLib+fsync and the peak resident
# memory of each (the highest of its runs, from getrusage). Then, per size, two series apart:
#
#   renames   100 renames in a row on one copy (war3map.j back and forth): the average, ours
#             against StormLib+fsync, the file's growth and how many of ours compacted the map
#   compact   a delete that frees more than a quarter of the map, which makes ours compact it
#             (the one change that rewrites the whole file), against StormLib+fsync's delete,
#             which leaves the space dead
#
#   bench/compare.sh [--short] [--sizes "1 10 100 500"] [--runs N] [--build DIR]
#
# --short times the 1 MB map three times (the test command runs it). Made maps are kept in
# BENCH_ARCHIVES (default: the build folder's bench/archives).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FENWRIGHT_BUILD:-$root/build}"
sizes="1 10 100 500"
runs=""
while [ $# -gt 0 ]; do
    case "$1" in
    --short) sizes="1"; runs=3 ;;
    --sizes) sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --build) build="$2"; shift ;;
    *) echo "usage: bench/compare.sh [--short] [--sizes \"1 10 100 500\"] [--runs N] [--build DIR]" >&2
       exit 2 ;;
    esac
    shift
done

build="$(realpath -m "$build")"
cli="${FENWRIGHT_CLI:-$build/src/cli/fenwright-cli}"
# Builds what is missing; two jobs by default, as the machine is often shared.
for needed in "$cli" "$build/bench/storm_change" "$build/bench/make_archive" "$build/bench/measure"; do
    if [ ! -x "$needed" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" -j "${BUILD_JOBS:-2}" --target fenwright-cli storm_change make_archive measure
        break
    fi
done
storm="$build/bench/storm_change"
measure="$build/bench/measure"
archives="${BENCH_ARCHIVES:-$build/bench/archives}"
mkdir -p "$archives"
work="$(mktemp -d "$archives/run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

files_for() {
    case "$1" in 1) echo 100 ;; 10) echo 1000 ;; 100) echo 5000 ;; 500) echo 10000 ;;
    *) echo $(($1 * 20)) ;; esac
}
runs_for() {
    if [ -n "$runs" ]; then echo "$runs"; return; fi
    case "$1" in 1) echo 15 ;; 10) echo 11 ;; 100) echo 7 ;; *) echo 5 ;; esac
}

password="sesame12"
echo "$password" >"$work/password"
added="$archives/add-1mb.bin"
[ -f "$added" ] || "$build/bench/make_archive" data "$added" $((1024 * 1024))

# One timed run: prints "seconds kilobytes status".
run_once() {
    local impl="$1" command="$2" master="$3" copy="$work/map.w3x"
    rm -f "$copy"
    cp "$master" "$copy"
    sync "$copy" 2>/dev/null || true
    local fsync=()
    [ "$impl" = stormlib+fsync ] && fsync=(--fsync)
    local line
    case "$impl:$command" in
    fenwright:contains) line=$("$measure" "$cli" rename "$copy" absent.txt other.txt 2>&1 >/dev/null) ;;
    fenwright:rename) line=$("$measure" "$cli" rename "$copy" war3map.j war3map_renamed.j 2>&1 >/dev/null) ;;
    fenwright:delete) line=$("$measure" "$cli" delete "$copy" war3map.doo 2>&1 >/dev/null) ;;
    fenwright:add) line=$("$measure" "$cli" add "$copy" "$added" 'war3mapImported\bench.bin' 2>&1 >/dev/null) ;;
    fenwright:protect) line=$("$measure" "$cli" protect "$copy" --no-backup <"$work/password" 2>&1 >/dev/null) ;;
    *:contains) line=$("$measure" "$storm" contains "$copy" absent.txt "${fsync[@]}" 2>&1 >/dev/null) ;;
    *:rename) line=$("$measure" "$storm" rename "$copy" war3map.j war3map_renamed.j "${fsync[@]}" 2>&1 >/dev/null) ;;
    *:delete) line=$("$measure" "$storm" delete "$copy" war3map.doo "${fsync[@]}" 2>&1 >/dev/null) ;;
    *:add) line=$("$measure" "$storm" add "$copy" "$added" 'war3mapImported\bench.bin' "${fsync[@]}" 2>&1 >/dev/null) ;;
    *:protect) line=$("$measure" "$storm" protect "$copy" "$password" "${fsync[@]}" 2>&1 >/dev/null) ;;
    esac
    echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2-
}

expected_status() { [ "$1" = contains ] && echo 1 || echo 0; }

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -h | awk '/^Mem:/ {print $2}') memory"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "archives: $archives"
results="$work/results"
: >"$results"
commands="contains rename delete add protect"
impls="fenwright stormlib stormlib+fsync"
for size in $sizes; do
    files=$(files_for "$size")
    master="$archives/map-${size}mb.w3x"
    if [ ! -f "$master" ]; then
        start=$(date +%s)
        "$build/bench/make_archive" map "$master" "$size" "$files"
        echo "made $(basename "$master"): $(stat -c %s "$master") bytes, $files files, $(($(date +%s) - start)) s"
    fi
    count=$(runs_for "$size")
    start=$(date +%s)
    for run in $(seq "$count"); do
        for command in $commands; do
            for impl in $impls; do
                read -r seconds kilobytes status < <(run_once "$impl" "$command" "$master")
                ok=1
                [ "$status" = "$(expected_status "$command")" ] || ok=0
                echo "$size $files $command $impl $seconds $kilobytes $ok" >>"$results"
            done
        done
    done
    echo "${size} MB: $count runs in $(($(date +%s) - start)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Medians per size, command and library; peaks are the highest of the runs.
echo
printf '%-6s %-6s %-9s %12s %12s %15s %8s %24s\n' size files command fenwright stormlib \
    stormlib+fsync ratio "peak MB ours/storm/+fsync"
sort -k1,1n -k3,3 -k4,4 -k5,5g "$results" | awk -v commands="$commands" '
    function flush() {
        if (n == 0) return
        median = (n % 2) ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
        time[key] = median; peak[key] = top; failed[key] = bad
        n = 0; top = 0; bad = 0
    }
    {
        k = $1 SUBSEP $3 SUBSEP $4
        if (k != key) { flush(); key = k }
        values[++n] = $5
        if ($6 > top) top = $6
        if ($7 != 1) bad++
        sizes[$1] = $2
    }
    END {
        flush()
        split(commands, list, " ")
        for (s in sizes) order[++m] = s + 0
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (order[j] < order[i]) { t = order[i]; order[i] = order[j]; order[j] = t }
        for (i = 1; i <= m; i++) {
            s = order[i]
            for (c = 1; c in list; c++) {
                o = s SUBSEP list[c] SUBSEP "fenwright"; a = s SUBSEP list[c] SUBSEP "stormlib"; f = s SUBSEP list[c] SUBSEP "stormlib+fsync"
                if (!(o in time)) continue
                note = ""
                if (failed[o] || failed[a] || failed[f]) note = "  (failed runs: " failed[o] "/" failed[a] "/" failed[f] ")"
                printf "%-6s %-6s %-9s %9.1f ms %9.1f ms %12.1f ms %8.2f %10.1f/%.1f/%.1f%s\n", s " MB", sizes[s], list[c],
                    time[o] * 1000, time[a] * 1000, time[f] * 1000, time[o] / time[f],
                    peak[o] / 1024, peak[a] / 1024, peak[f] / 1024, note
            }
        }
    }'

# 100 renames in a row on one copy; prints "average-seconds growth-bytes compactions failures".
rename_series() {
    local impl="$1" master="$2" copy="$work/series.w3x" count=100 failures=0 compactions=0
    rm -f "$copy"
    cp "$master" "$copy"
    sync "$copy" 2>/dev/null || true
    local before inode from=war3map.j to=war3map_series.j start end
    before=$(stat -c %s "$copy")
    inode=$(stat -c %i "$copy")
    start=$(date +%s.%N)
    for _ in $(seq "$count"); do
        if [ "$impl" = fenwright ]; then
            "$cli" rename "$copy" "$from" "$to" >/dev/null 2>&1 || failures=$((failures + 1))
            if [ "$(stat -c %i "$copy")" != "$inode" ]; then
                compactions=$((compactions + 1))
                inode=$(stat -c %i "$copy")
            fi
        else
            "$storm" rename "$copy" "$from" "$to" --fsync >/dev/null 2>&1 || failures=$((failures + 1))
        fi
        local swap="$from"
        from="$to" to="$swap"
    done
    end=$(date +%s.%N)
    echo "$(echo "($end - $start) / $count" | bc -l) $(($(stat -c %s "$copy") - before)) $compactions $failures"
}

# A map with a file of 40% of its size added, then that file deleted: prints "seconds status
# compacted".
compacting_delete() {
    local impl="$1" master="$2" big="$3" copy="$work/compact.w3x"
    rm -f "$copy"
    cp "$master" "$copy"
    if [ "$impl" = fenwright ]; then
        "$cli" add "$copy" "$big" 'war3mapImported\big.bin' --no-compress >/dev/null
    else
        "$storm" add "$copy" "$big" 'war3mapImported\big.bin' --fsync >/dev/null
    fi
    sync "$copy" 2>/dev/null || true
    local inode line
    inode=$(stat -c %i "$copy")
    if [ "$impl" = fenwright ]; then
        line=$("$measure" "$cli" delete "$copy" 'war3mapImported\big.bin' 2>&1 >/dev/null)
    else
        line=$("$measure" "$storm" delete "$copy" 'war3mapImported\big.bin' --fsync 2>&1 >/dev/null)
    fi
    local compacted=no
    [ "$(stat -c %i "$copy")" != "$inode" ] && compacted=yes
    echo "$(echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2,4) $compacted $(stat -c %s "$copy")"
}

echo
printf '%-6s %-9s %14s %16s %8s %22s\n' size series fenwright stormlib+fsync ratio "ours: growth, compactions"
for size in $sizes; do
    master="$archives/map-${size}mb.w3x"
    read -r ours growth compactions failures < <(rename_series fenwright "$master")
    read -r theirs _ _ _ < <(rename_series stormlib+fsync "$master")
    printf '%-6s %-9s %11.1f ms %13.1f ms %8.2f %14s B, %s%s\n' "$size MB" "100 renames" \
        "$(echo "$ours * 1000" | bc -l)" "$(echo "$theirs * 1000" | bc -l)" \
        "$(echo "$ours / $theirs" | bc -l)" "$growth" "$compactions" \
        "$([ "$failures" = 0 ] || echo " ($failures failed)")"
    big="$work/big.bin"
    "$build/bench/make_archive" data "$big" $(($(stat -c %s "$master") * 2 / 5))
    read -r ours status compacted oursize < <(compacting_delete fenwright "$master" "$big")
    read -r theirs _ _ theirsize < <(compacting_delete stormlib+fsync "$master" "$big")
    printf '%-6s %-9s %11.1f ms %13.1f ms %8.2f %14s (size %s, theirs %s)\n' "$size MB" "compact" \
        "$(echo "$ours * 1000" | bc -l)" "$(echo "$theirs * 1000" | bc -l)" \
        "$(echo "$ours / $theirs" | bc -l)" "compacted: $compacted" "$oursize" "$theirsize"
    [ "$status" = 0 ] || echo "compare: the compacting delete of ours failed" >&2
    rm -f "$big"
done

# Timings don't fail the run; a command of ours that gave the wrong answer does.
if awk '$4 == "fenwright" && $7 != 1 { bad = 1 } END { exit !bad }' "$results"; then
    echo "compare: some runs of fenwright-cli did not give the expected status" >&2
    exit 1
fi
