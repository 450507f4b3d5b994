#!/usr/bin/env bash
# Speed and memory of fenwright-cli against StormLib as the programs built on it call it: one
# open, the change, one close, one fsync (protect: its six steps in one open, one fsync). For each
# size it makes (once, then keeps) a map of about 1, 10, 100 or 500 MB with 100, 1,000, 5,000 or
# 10,000 PKWARE-compressed files, and one of 20,000 small files ("20k", about 44 MB), each with
# (listfile) and (attributes), and times every command on a fresh copy, synced to disk first:
#
#   rename    war3map.j to war3map_renamed.j
#   delete    war3map.doo
#   add       a 1 MB file, PKWARE-compressed
#   protect   the six steps, without a backup copy
#   list      the names (StormLib: its search with the archive's list)
#   extract   every file into an empty folder, against smpq -x (the 20k map and the short form)
#
# The runs of one cell are interleaved (ours, theirs, then theirs, ours, ...), and the ratio is
# the median of the ratios of each pair, so a drift of the machine's speed falls on both. Beside
# it: StormLib called step by step as our commands once called it (each test and the change an
# open of its own, each flushed), and for rename the crash-safe floor: a program that appends as
# many bytes as our rename wrote, flushes, rewrites the header and flushes again. Peak resident
# memory is the highest of the runs (getrusage). Then, per size, two series apart:
#
#   renames   100 renames in a row on one copy (war3map.j back and forth), each a process: the
#             average, ours against StormLib's one open + fsync, the file's growth and how many
#             of ours compacted the map
#   compact   a delete that frees more than a quarter of the map, which makes ours compact it
#             (the one change that rewrites the whole file), against StormLib's delete, which
#             leaves the space dead
#
# and two batches, each one transaction of ours against StormLib making the same changes in one
# open, one close and one fsync, on a fresh copy, in interleaved pairs:
#
#   add-folder  `add DIR --folder` of 5,000 and 20,000 small files (64 to 1,024 bytes) into a
#               map made by `create` (StormLib raises the map's file count first, as a program
#               adding that many files has to)
#   delete      `delete --names FILE` of 5,000 and 20,000 names, in a shuffled order, of the
#               20,000-file map. A delete of a quarter of it or more frees enough for ours to
#               compact the map; the compaction is measured apart: "in place" is our delete of a
#               copy that has a second hard link, which ours never compacts, and the copy floor
#               is the time to copy the compacted map and flush it, which any compaction takes
#
#   bench/compare.sh [--short] [--sizes "1 10 100 500 20k"] [--runs N] [--build DIR]
#
# --short times the 1 MB map three times, and batches of 100 files and names (the test command
# runs it). Made maps are kept in
# BENCH_ARCHIVES (default: the build folder's bench/archives).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FENWRIGHT_BUILD:-$root/build}"
sizes="1 10 100 500 20k"
batches="5000 20000"
runs=""
short=0
while [ $# -gt 0 ]; do
    case "$1" in
    --short) sizes="1"; runs=3; short=1; batches="100" ;;
    --sizes) sizes="$2"; shift ;;
    --runs) runs="$2"; shift ;;
    --build) build="$2"; shift ;;
    *) echo "usage: bench/compare.sh [--short] [--sizes \"1 10 100 500 20k\"] [--runs N] [--build DIR]" >&2
       exit 2 ;;
    esac
    shift
done

build="$(realpath -m "$build")"
cli="${FENWRIGHT_CLI:-$build/src/cli/fenwright-cli}"
# Builds what is missing; two jobs by default, as the machine is often shared.
helpers="storm_change make_archive measure floor"
for needed in "$cli" $(printf "$build/bench/%s " $helpers); do
    if [ ! -x "$needed" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
        cmake --build "$build" -j "${BUILD_JOBS:-2}" --target fenwright-cli $helpers
        break
    fi
done
storm="$build/bench/storm_change"
measure="$build/bench/measure"
floor="$build/bench/floor"
smpq="$(command -v smpq || true)"
archives="${BENCH_ARCHIVES:-$build/bench/archives}"
mkdir -p "$archives"
work="$(mktemp -d "$archives/run.XXXXXX")"
trap 'rm -rf "$work"' EXIT

files_for() {
    case "$1" in 1) echo 100 ;; 10) echo 1000 ;; 100) echo 5000 ;; 500) echo 10000 ;;
    20k) echo 20000 ;; *) echo $(($1 * 20)) ;; esac
}
megabytes_for() { [ "$1" = 20k ] && echo 44 || echo "$1"; }
runs_for() {
    if [ -n "$runs" ]; then echo "$runs"; return; fi
    case "$1" in 1) echo 15 ;; 10) echo 11 ;; 100 | 20k) echo 7 ;; *) echo 5 ;; esac
}
commands_for() {
    if [ "$1" = 20k ] || [ "$short" = 1 ]; then
        echo "rename delete add protect list extract"
    else
        echo "rename delete add protect list"
    fi
}
impls_for() {
    case "$1" in
    rename) echo "fenwright stormlib storm-as-ours floor" ;;
    list) echo "fenwright stormlib" ;;
    extract) [ -n "$smpq" ] && echo "fenwright smpq" || echo "fenwright" ;;
    *) echo "fenwright stormlib storm-as-ours" ;;
    esac
}

password="sesame12"
echo "$password" >"$work/password"
added="$archives/add-1mb.bin"
[ -f "$added" ] || "$build/bench/make_archive" data "$added" $((1024 * 1024))

# What our first rename of a fresh copy appends: the floor writes as many bytes.
rename_growth() {
    local copy="$work/growth.w3x"
    cp "$1" "$copy"
    local before
    before=$(stat -c %s "$copy")
    "$cli" rename "$copy" war3map.j war3map_renamed.j >/dev/null
    echo $(($(stat -c %s "$copy") - before))
    rm -f "$copy"
}

# One timed run on a fresh copy: prints "seconds kilobytes status".
run_once() {
    local impl="$1" command="$2" master="$3" growth="$4" copy="$work/map.w3x" out="$work/out"
    rm -rf "$copy" "$out"
    cp "$master" "$copy"
    mkdir "$out"
    sync
    local line
    case "$impl:$command" in
    fenwright:rename) line=$("$measure" "$cli" rename "$copy" war3map.j war3map_renamed.j 2>&1 >/dev/null) ;;
    fenwright:delete) line=$("$measure" "$cli" delete "$copy" war3map.doo 2>&1 >/dev/null) ;;
    fenwright:add) line=$("$measure" "$cli" add "$copy" "$added" 'war3mapImported\bench.bin' 2>&1 >/dev/null) ;;
    fenwright:protect) line=$("$measure" "$cli" protect "$copy" --no-backup <"$work/password" 2>&1 >/dev/null) ;;
    fenwright:list) line=$("$measure" "$cli" list "$copy" 2>&1 >/dev/null) ;;
    fenwright:extract) line=$("$measure" "$cli" extract "$copy" --all -C "$out" 2>&1 >/dev/null) ;;
    smpq:extract) line=$(cd "$out" && "$measure" "$smpq" -x -q "$copy" 2>&1 >/dev/null) ;;
    floor:rename) line=$("$measure" "$floor" "$copy" "$growth" 512 2>&1 >/dev/null) ;;
    stormlib:list) line=$("$measure" "$storm" list "$copy" 2>&1 >/dev/null) ;;
    *)
        local flags=(--fsync)
        [ "$impl" = storm-as-ours ] && flags+=(--as-ours)
        case "$command" in
        rename) line=$("$measure" "$storm" rename "$copy" war3map.j war3map_renamed.j "${flags[@]}" 2>&1 >/dev/null) ;;
        delete) line=$("$measure" "$storm" delete "$copy" war3map.doo "${flags[@]}" 2>&1 >/dev/null) ;;
        add) line=$("$measure" "$storm" add "$copy" "$added" 'war3mapImported\bench.bin' "${flags[@]}" 2>&1 >/dev/null) ;;
        protect) line=$("$measure" "$storm" protect "$copy" "$password" "${flags[@]}" 2>&1 >/dev/null) ;;
        esac ;;
    esac
    echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2-
}

echo "machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), $(free -h | awk '/^Mem:/ {print $2}') memory"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "archives: $archives"
results="$work/results"
: >"$results"
for size in $sizes; do
    files=$(files_for "$size")
    master="$archives/map-${size}mb.w3x"
    if [ ! -f "$master" ]; then
        start=$(date +%s)
        "$build/bench/make_archive" map "$master" "$(megabytes_for "$size")" "$files"
        echo "made $(basename "$master"): $(stat -c %s "$master") bytes, $files files, $(($(date +%s) - start)) s"
    fi
    growth=$(rename_growth "$master")
    count=$(runs_for "$size")
    start=$(date +%s)
    for run in $(seq "$count"); do
        for command in $(commands_for "$size"); do
            read -r -a impls <<<"$(impls_for "$command")"
            # Each run starts one further along the list, so no side always goes first.
            n=${#impls[@]}
            for step in $(seq 0 $((n - 1))); do
                impl=${impls[$(((run + step) % n))]}
                read -r seconds kilobytes status < <(run_once "$impl" "$command" "$master" "$growth")
                ok=1
                [ "$status" = 0 ] || ok=0
                echo "$size $files $command $impl $run $seconds $kilobytes $ok" >>"$results"
            done
        done
    done
    echo "${size} MB: $count runs in $(($(date +%s) - start)) s, our rename appends $growth bytes, load average $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Per size and command: the median time of each side, the median of the pair ratios ours /
# theirs, and the peaks.
echo
printf '%-7s %-6s %-8s %10s %10s %6s %12s %6s %10s %6s %22s\n' size files command ours theirs ratio \
    "as-ours" ratio floor ratio "peak MB ours/theirs"
awk -v sizes="$sizes" -v commands="rename delete add protect list extract" '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
            t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
        }
        return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    function cell(s, c, impl,    n, r, list) {
        n = 0
        for (r = 1; r <= runs[s]; r++) if ((s, c, impl, r) in t) list[++n] = t[s, c, impl, r]
        return n ? median(list, n) : -1
    }
    function ratio(s, c, impl,    n, r, list) {
        n = 0
        for (r = 1; r <= runs[s]; r++)
            if ((s, c, impl, r) in t && (s, c, "fenwright", r) in t && t[s, c, impl, r] > 0)
                list[++n] = t[s, c, "fenwright", r] / t[s, c, impl, r]
        return n ? median(list, n) : -1
    }
    function show(ms) { return ms < 0 ? "-" : sprintf("%.1f ms", ms * 1000) }
    function showRatio(r) { return r < 0 ? "-" : sprintf("%.2f", r) }
    {
        t[$1, $3, $4, $5] = $6
        if ($5 > runs[$1]) runs[$1] = $5
        if ($7 > peak[$1, $3, $4]) peak[$1, $3, $4] = $7
        if (!$8) failed[$1, $3, $4]++
        files[$1] = $2
    }
    END {
        ns = split(sizes, order, " "); nc = split(commands, list, " ")
        for (i = 1; i <= ns; i++) {
            s = order[i]
            for (k = 1; k <= nc; k++) {
                c = list[k]
                if (!((s, c, "fenwright", 1) in t)) continue
                theirs = (c == "extract") ? "smpq" : "stormlib"
                note = ""
                if (failed[s, c, "fenwright"] || failed[s, c, theirs]) note = "  (failed runs)"
                printf "%-7s %-6s %-8s %10s %10s %6s %12s %6s %10s %6s %11.1f/%.1f%s\n", s " MB", files[s], c,
                    show(cell(s, c, "fenwright")), show(cell(s, c, theirs)), showRatio(ratio(s, c, theirs)),
                    show(cell(s, c, "storm-as-ours")), showRatio(ratio(s, c, "storm-as-ours")),
                    show(cell(s, c, "floor")), showRatio(ratio(s, c, "floor")),
                    peak[s, c, "fenwright"] / 1024, peak[s, c, theirs] / 1024, note
            }
        }
    }' "$results"

# 100 renames in a row on one copy; prints "average-seconds growth-bytes compactions failures".
# Each rename is timed by itself, so that the checks between them (a process each) count for
# neither side.
rename_series() {
    local impl="$1" master="$2" copy="$work/series.w3x" count=100 failures=0 compactions=0
    rm -f "$copy"
    cp "$master" "$copy"
    sync
    local before inode from=war3map.j to=war3map_series.j total=0 line seconds status
    before=$(stat -c %s "$copy")
    inode=$(stat -c %i "$copy")
    for _ in $(seq "$count"); do
        if [ "$impl" = fenwright ]; then
            line=$("$measure" "$cli" rename "$copy" "$from" "$to" 2>&1 >/dev/null)
        else
            line=$("$measure" "$storm" rename "$copy" "$from" "$to" --fsync 2>&1 >/dev/null)
        fi
        read -r seconds _ status < <(echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2-)
        [ "$status" = 0 ] || failures=$((failures + 1))
        total=$(echo "$total + $seconds" | bc -l)
        if [ "$impl" = fenwright ] && [ "$(stat -c %i "$copy")" != "$inode" ]; then
            compactions=$((compactions + 1))
            inode=$(stat -c %i "$copy")
        fi
        local swap="$from"
        from="$to" to="$swap"
    done
    echo "$(echo "$total / $count" | bc -l) $(($(stat -c %s "$copy") - before)) $compactions $failures"
}

# A map with a file of 40% of its size added, then that file deleted: prints "seconds status
# compacted size".
compacting_delete() {
    local impl="$1" master="$2" big="$3" copy="$work/compact.w3x"
    rm -f "$copy"
    cp "$master" "$copy"
    if [ "$impl" = fenwright ]; then
        "$cli" add "$copy" "$big" 'war3mapImported\big.bin' --no-compress >/dev/null
    else
        "$storm" add "$copy" "$big" 'war3mapImported\big.bin' --fsync >/dev/null
    fi
    sync
    local inode line
    inode=$(stat -c %i "$copy")
    if [ "$impl" = fenwright ]; then
        line=$("$measure" "$cli" delete "$copy" 'war3mapImported\big.bin' 2>&1 >/dev/null)
    else
        line=$("$measure" "$storm" delete "$copy" 'war3mapImported\big.bin' --fsync 2>&1 >/dev/null)
    fi
    local compacted=no
    [ "$(stat -c %i "$copy")" != "$inode" ] && compacted=yes
    rm -f "$work/batch-link.w3x"
    echo "$(echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2,4) $compacted $(stat -c %s "$copy")"
}

echo
printf '%-7s %-11s %12s %14s %6s %22s\n' size series fenwright stormlib+fsync ratio "ours: growth, compactions"
for size in $sizes; do
    master="$archives/map-${size}mb.w3x"
    # Alternated: the second series runs on a disk the first has warmed.
    read -r ours growth compactions failures < <(rename_series fenwright "$master")
    read -r theirs _ _ _ < <(rename_series stormlib "$master")
    printf '%-7s %-11s %9.1f ms %11.1f ms %6.2f %14s B, %s%s\n' "$size MB" "100 renames" \
        "$(echo "$ours * 1000" | bc -l)" "$(echo "$theirs * 1000" | bc -l)" \
        "$(echo "$ours / $theirs" | bc -l)" "$growth" "$compactions" \
        "$([ "$failures" = 0 ] || echo " ($failures failed)")"
    big="$work/big.bin"
    "$build/bench/make_archive" data "$big" $(($(stat -c %s "$master") * 2 / 5))
    read -r ours status compacted oursize < <(compacting_delete fenwright "$master" "$big")
    read -r theirs _ _ theirsize < <(compacting_delete stormlib "$master" "$big")
    printf '%-7s %-11s %9.1f ms %11.1f ms %6.2f %14s (size %s, theirs %s)\n' "$size MB" "compact" \
        "$(echo "$ours * 1000" | bc -l)" "$(echo "$theirs * 1000" | bc -l)" \
        "$(echo "$ours / $theirs" | bc -l)" "compacted: $compacted" "$oursize" "$theirsize"
    [ "$status" = 0 ] || echo "compare: the compacting delete of ours failed" >&2
    rm -f "$big"
done

# The batches. One timed run on a fresh copy: prints "seconds kilobytes status compacted".
batch_once() {
    local impl="$1" command="$2" master="$3" input="$4" copy="$work/batch.w3x" line
    rm -f "$copy"
    cp "$master" "$copy"
    sync
    local inode
    inode=$(stat -c %i "$copy")
    [ "$impl" = in-place ] && ln "$copy" "$work/batch-link.w3x"
    case "$impl:$command" in
    fenwright:add-folder) line=$("$measure" "$cli" add "$copy" "$input" --folder --quiet 2>&1 >/dev/null) ;;
    fenwright:delete | in-place:delete) line=$("$measure" "$cli" delete "$copy" --names "$input" --quiet 2>&1 >/dev/null) ;;
    stormlib:add-folder) line=$("$measure" "$storm" add-folder "$copy" "$input" --fsync 2>&1 >/dev/null) ;;
    stormlib:delete) line=$("$measure" "$storm" delete-names "$copy" "$input" --fsync 2>&1 >/dev/null) ;;
    esac
    local compacted=no
    [ "$(stat -c %i "$copy")" != "$inode" ] && compacted=yes
    rm -f "$work/batch-link.w3x"
    echo "$(echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2-) $compacted"
}

# What any compaction of the map left by the last run takes at least: a copy of it, flushed.
copy_floor() {
    local from="$work/batch.w3x" to="$work/floor.w3x" line
    rm -f "$to"
    sync
    line=$("$measure" sh -c "cp '$from' '$to' && sync '$to'" 2>&1 >/dev/null)
    rm -f "$to"
    echo "$line" | grep '^measure: ' | tail -1 | cut -d' ' -f2
}

if [ "$short" = 1 ]; then
    batch_map="$archives/map-1mb.w3x"
else
    batch_map="$archives/map-20kmb.w3x"
    [ -f "$batch_map" ] || "$build/bench/make_archive" map "$batch_map" 44 20000
fi
empty="$archives/created.w3x"
rm -f "$empty"
"$cli" create "$empty" --quiet
# The map's names in a fixed shuffled order, as a names file of a user's lists them.
"$cli" list "$batch_map" | grep -v '^(' | awk 'BEGIN { srand(7) } { print rand() "\t" $0 }' |
    sort -k1,1 | cut -f2- >"$work/shuffled.txt"
batch_runs=${runs:-5}
batch_results="$work/batch-results"
: >"$batch_results"
for count in $batches; do
    folder="$archives/folder-$count"
    [ -d "$folder" ] || "$build/bench/make_archive" folder "$folder" "$count"
    head -n "$count" "$work/shuffled.txt" >"$work/names-$count.txt"
    for run in $(seq "$batch_runs"); do
        for command in add-folder delete; do
            if [ "$command" = add-folder ]; then
                master="$empty" input="$folder"
            else
                master="$batch_map" input="$work/names-$count.txt"
            fi
            impls=(fenwright stormlib)
            [ "$command" = delete ] && impls+=(in-place)
            n=${#impls[@]}
            for step in $(seq 0 $((n - 1))); do
                impl=${impls[$(((run + step) % n))]}
                read -r seconds kilobytes status compacted < <(batch_once "$impl" "$command" "$master" "$input")
                floor=0
                if [ "$impl" = fenwright ] && [ "$compacted" = yes ]; then
                    floor=$(copy_floor)
                fi
                ok=1
                [ "$status" = 0 ] || ok=0
                echo "$count $command $impl $run $seconds $kilobytes $ok $compacted $floor" >>"$batch_results"
            done
        done
    done
done
echo
printf '%-7s %-11s %10s %10s %6s %10s %6s %22s %s\n' files batch ours theirs ratio "in place" ratio \
    "peak MB ours/theirs" "ours compacted (copy floor)"
awk -v batches="$batches" '
    function median(list, n,    i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) {
            t = list[j]; list[j] = list[j - 1]; list[j - 1] = t
        }
        return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    {
        t[$1, $2, $3, $4] = $5
        if ($4 > runs) runs = $4
        if ($6 > peak[$1, $2, $3]) peak[$1, $2, $3] = $6
        if (!$7) failed[$1, $2, $3]++
        if ($3 == "fenwright" && $8 == "yes") { compacted[$1, $2]++; floors[$1, $2, ++nf[$1, $2]] = $9 }
    }
    END {
        nb = split(batches, order, " ")
        for (i = 1; i <= nb; i++) for (k = 1; k <= 2; k++) {
            b = order[i]; c = (k == 1) ? "add-folder" : "delete"
            n = 0; m = 0; r = 0; p = 0; q = 0
            for (run = 1; run <= runs; run++) {
                if ((b, c, "fenwright", run) in t) ours[++n] = t[b, c, "fenwright", run]
                if ((b, c, "stormlib", run) in t) theirs[++m] = t[b, c, "stormlib", run]
                if ((b, c, "in-place", run) in t) kept[++p] = t[b, c, "in-place", run]
                if (!((b, c, "stormlib", run) in t) || t[b, c, "stormlib", run] <= 0) continue
                if ((b, c, "fenwright", run) in t) ratios[++r] = t[b, c, "fenwright", run] / t[b, c, "stormlib", run]
                if ((b, c, "in-place", run) in t) keptRatios[++q] = t[b, c, "in-place", run] / t[b, c, "stormlib", run]
            }
            if (!n) continue
            note = "no"
            if (compacted[b, c]) {
                for (f = 1; f <= nf[b, c]; f++) fl[f] = floors[b, c, f]
                note = sprintf("%d of %d (%.1f ms)", compacted[b, c], n, median(fl, nf[b, c]) * 1000)
            }
            if (failed[b, c, "fenwright"] || failed[b, c, "stormlib"]) note = note "  (failed runs)"
            inPlace = p ? sprintf("%7.1f ms", median(kept, p) * 1000) : "-"
            inPlaceRatio = q ? sprintf("%.2f", median(keptRatios, q)) : "-"
            printf "%-7s %-11s %7.1f ms %7.1f ms %6.2f %10s %6s %11.1f/%.1f %s\n", b, c,
                median(ours, n) * 1000, median(theirs, m) * 1000, median(ratios, r), inPlace,
                inPlaceRatio, peak[b, c, "fenwright"] / 1024, peak[b, c, "stormlib"] / 1024, note
        }
    }' "$batch_results"
if awk '$3 != "stormlib" && $7 != 1 { bad = 1 } END { exit !bad }' "$batch_results"; then
    echo "compare: some batches of fenwright-cli did not give the expected status" >&2
    exit 1
fi

# Timings don't fail the run; a command of ours that gave the wrong answer does.
if awk '$4 == "fenwright" && $8 != 1 { bad = 1 } END { exit !bad }' "$results"; then
    echo "compare: some runs of fenwright-cli did not give the expected status" >&2
    exit 1
fi
