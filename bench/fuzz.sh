#!/usr/bin/env bash
# Fuzzes the MPQ engine with libFuzzer for SECONDS seconds: builds fuzz/mpq_fuzz with clang and
# AddressSanitizer/UndefinedBehaviorSanitizer in a build folder of its own, makes a corpus of
# small archives (StormLib-written seeds, plus the shared fixtures small enough to be inputs),
# runs, and prints two summary lines: executions, crashes, hangs, peak memory, executions per
# second; coverage at the start and the end, and how many edges of the recovery (the second
# session's reading of the first one's note) the corpus reaches. A crash, a
# sanitizer report, an allocation over the limit or a hang makes it fail, and the input that
# showed it is kept in the artifact folder (reproduce with: mpq_fuzz ARTIFACT; shrink it with
# mpq_fuzz -minimize_crash=1 -runs=10000 ARTIFACT).
#
#   bench/fuzz.sh SECONDS [--build DIR] [--corpus DIR] [--artifacts DIR] [--workers N]
#
# --workers runs N fuzzing processes side by side on one corpus (libFuzzer's -jobs=N
# -workers=N), each for SECONDS; the executions are their sum.
# --corpus keeps the corpus in DIR (grown run after run) instead of a temporary folder.
# FENWRIGHT_FUZZ_ARGS adds libFuzzer flags, e.g. "-fork=4" for four workers, or "-fork=1
# -ignore_crashes=1" to go on past a known crash and collect every finding of the run.
# FENWRIGHT_FUZZ_MAX_LEN sets the longest input (32 KiB).
# Exits 77 (skipped) when clang or its libFuzzer runtime is missing.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
    echo "usage: $0 SECONDS [--build DIR] [--corpus DIR] [--artifacts DIR]" >&2
    exit 2
fi
shift
build="${FENWRIGHT_FUZZ_BUILD:-$root/build-fuzz}"
kept_corpus=""
artifacts="$root/fuzz/artifacts"
workers=1
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --corpus) kept_corpus="$2"; shift 2 ;;
    --artifacts) artifacts="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
build="$(realpath -m "$build")"
artifacts="$(realpath -m "$artifacts")"
# Inputs stay small: an execution costs by the bytes it reads. Fixtures up to 256 KiB still seed
# the corpus, cut to this length (a cut map is a case of its own).
max_len="${FENWRIGHT_FUZZ_MAX_LEN:-$((32 * 1024))}"
largest_fixture=$((256 * 1024))
jobs="${FENWRIGHT_JOBS:-2}"

cxx="${FENWRIGHT_FUZZ_CXX:-}"
if [ -z "$cxx" ]; then
    for candidate in clang++ clang++-14 clang++-15 clang++-16 clang++-17 clang++-18; do
        command -v "$candidate" >/dev/null && { cxx="$(command -v "$candidate")"; break; }
    done
fi
if [ -z "$cxx" ]; then
    echo "SKIP: no clang++ found; the fuzz target needs clang's libFuzzer"
    exit 77
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/fenwright-fuzz.XXXXXX")"
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# The runtime comes apart from the compiler on some systems (libclang-rt-*-dev).
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$work/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$work/probe.cpp" -o "$work/probe" 2>"$work/probe.log"; then
    echo "SKIP: $cxx cannot link with -fsanitize=fuzzer,address,undefined (is clang's runtime, e.g. libclang-rt-dev, installed?)"
    sed 's/^/    /' "$work/probe.log" | head -5
    exit 77
fi

if ! grep -qs '^FENWRIGHT_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    if ! cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DFENWRIGHT_FUZZ=ON \
        -DFENWRIGHT_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1; then
        cat "$work/configure.log" >&2
        echo "FAIL: cannot configure the fuzz build in $build" >&2
        exit 1
    fi
fi
if ! cmake --build "$build" -j "$jobs" --target mpq_fuzz fuzz_make_seeds >"$work/build.log" 2>&1; then
    tail -40 "$work/build.log" >&2
    echo "FAIL: cannot build the fuzz target in $build" >&2
    exit 1
fi
fuzzer="$build/fuzz/mpq_fuzz"

corpus="$(realpath -m "${kept_corpus:-$work/corpus}")"
mkdir -p "$corpus" "$artifacts"
if ! "$build/fuzz/fuzz_make_seeds" "$corpus" >"$work/seeds.log" 2>&1; then
    cat "$work/seeds.log" >&2
    echo "FAIL: cannot write the seed archives" >&2
    exit 1
fi
shared="${FENWRIGHT_SHARED:-$root/../shared}"
fixtures=0
if [ -d "$shared/fixtures" ]; then
    while IFS= read -r -d '' fixture; do
        if [ "$(stat -c %s "$fixture")" -le "$largest_fixture" ]; then
            # The target's eight bytes of choices follow the archive: each fixture starts on
            # one of the six paths.
            copy="$corpus/fixture-$(basename "$fixture" | tr -c 'A-Za-z0-9._\n-' '_')"
            cp "$fixture" "$copy"
            chmod u+w "$copy"
            printf "\\$((fixtures % 6))\\0\\0\\0\\0\\0\\0\\0" >>"$copy"
            fixtures=$((fixtures + 1))
        fi
    done < <(find "$shared/fixtures" -type f \( -iname '*.w3m' -o -iname '*.w3x' -o -iname '*.mpq' \) -print0)
fi

# The target's own temporary archives go to memory when it can: each change is flushed to disk.
run_tmp="$work/tmp"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    run_tmp="$(mktemp -d /dev/shm/fenwright-fuzz.XXXXXX)"
    trap 'rm -rf "$run_tmp"; cleanup' EXIT
fi
mkdir -p "$run_tmp"
before="$(ls "$artifacts")"
log="$work/fuzz.log"
echo "fuzzing for ${seconds}s: $(ls "$corpus" | wc -l) inputs to start ($fixtures shared fixtures)"
# The commands' own complaints go nowhere (-close_fd_mask=3); the target reports a broken promise
# on the real standard error. A smaller quarantine and shorter allocation stacks make each
# execution cheaper and keep what a report needs. Workers write a log each (fuzz-N.log in the
# folder they start in).
parallel=()
[ "$workers" -gt 1 ] && parallel=(-jobs="$workers" -workers="$workers")
(cd "$work" && TMPDIR="$run_tmp" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=8:quarantine_size_mb=32}" \
    "$fuzzer" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -timeout=10 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${parallel[@]}" ${FENWRIGHT_FUZZ_ARGS:-} "$corpus") >"$log" 2>&1
status=$?
# The executions are counted in the workers' logs (the launcher repeats each when it ends).
counted=("$log")
if [ "$workers" -gt 1 ]; then
    counted=("$work"/fuzz-*.log)
    # Each worker's own exit decides: the launcher's status says little.
    grep -q -E '^==[0-9]+==ERROR|deadly signal|^SUMMARY|broken promise' "${counted[@]}" || status=0
fi

new_artifacts=()
while IFS= read -r name; do
    [ -n "$name" ] && ! grep -qxF "$name" <<<"$before" && new_artifacts+=("$name")
done < <(ls "$artifacts")
crashes=0
hangs=0
for name in "${new_artifacts[@]}"; do
    case "$name" in
    timeout-*) hangs=$((hangs + 1)) ;;
    crash-* | oom-* | leak-*) crashes=$((crashes + 1)) ;;
    esac
done
# A run that stopped without leaving an input (the fuzzer itself failed) still counts.
if [ "$status" -ne 0 ] && [ $((crashes + hangs)) -eq 0 ]; then
    crashes=1
fi

executions="$(cat "${counted[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' |
    awk '{n += $1} END {if (NR) print n}')"
[ -z "$executions" ] && executions="$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')"
peak="$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)"
[ -z "$peak" ] && peak="$(grep -o 'rss: [0-9]*Mb' "$log" | tr -dc '0-9\n' | sort -n | tail -1)"
# Coverage as libFuzzer counts it (edges "cov", features "ft"): of the starting corpus, and of
# the corpus at the end in one pass over it, which also tells how much of the recovery from an
# earlier change's note the corpus reaches.
start_cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | head -1)"
TMPDIR="$run_tmp" "$fuzzer" -runs=0 -max_len="$max_len" -close_fd_mask=3 -print_coverage=1 \
    "$corpus" >"$work/coverage.log" 2>&1
end_cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/coverage.log" | tail -1)"
recover="$(grep -m1 'COVERED_FUNC.*ArchiveSession::Recover' "$work/coverage.log" |
    grep -o 'edges: [0-9]*/[0-9]*' | cut -d' ' -f2)"

if [ $((crashes + hangs)) -gt 0 ]; then
    grep -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|ERROR: libFuzzer|^ALARM|deadly signal' "$log" >&2 ||
        tail -40 "$log" >&2
    for name in "${new_artifacts[@]}"; do
        echo "kept: $artifacts/$name" >&2
    done
fi
echo "fuzz summary: seconds=$seconds executions=${executions:-0} crashes=$crashes" \
    "hangs=$hangs peak_rss_mb=${peak:-?} exec_per_s=$((${executions:-0} / seconds))"
echo "fuzz coverage: start (${start_cov:-?}) end (${end_cov:-?}) Recover edges ${recover:-?}"
[ $((crashes + hangs)) -eq 0 ]
