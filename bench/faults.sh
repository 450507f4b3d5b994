#!/usr/bin/env bash
# Faults and hostile input for fenwright-cli. Each command meets a full disk, a read-only archive
# and a read-only folder: a refused change gives its error message and leaves the archive
# byte-identical, with no stray file beside it; changes are made in place, so a read-only folder
# does not stop them, and on a full disk a change small enough for the space left succeeds. Then paths and names that are no archive or no plain name (a folder, a
# device, a fifo, a file without permission, 10,000 characters, a newline, invalid UTF-8): a
# clear message, nothing changed, no hang; arguments that are not UTF-8 are a usage error. A map
# path with a newline is a path like any other: the command works on it. One line per case; fails
# when a case fails.
#
#   bench/faults.sh [--build DIR]
#
# Runs as root: it mounts a small tmpfs for the full disk (else it uses a file-size limit), and
# runs the permission cases as the user nobody, since root ignores permission bits.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FENWRIGHT_BUILD:-$root/build}"
[ "${1:-}" = --build ] && build="$2"
build="$(realpath -m "$build")"
cli="${FENWRIGHT_CLI:-$build/src/cli/fenwright-cli}"
if [ ! -x "$cli" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)" --target fenwright-cli make_archive
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/fenwright-faults.XXXXXX")"
chmod 755 "$work"
mounted=""
cleanup() {
    chattr -R -i "$work" 2>/dev/null
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

shared="${FENWRIGHT_SHARED:-$root/../shared}"
fixture="$shared/fixtures/sethmachine__pyw3x/(2)EchoIsles.w3x"
original="$work/original.w3x"
if [ -f "$fixture" ]; then
    cp "$fixture" "$original"
else
    "$build/bench/make_archive" map "$original" 1 40
fi
"$build/bench/make_archive" data "$work/add.bin" $((1024 * 1024))
chmod 644 "$work/add.bin"
printf 'sesame12\n' >"$work/password"
chmod 644 "$work/password" "$original"

as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
# A limit on the address space ends a runaway read of an endless file. A sanitized build's shadow
# memory fits under no such limit; there the sanitizer's bound on one allocation stands in.
address_limit=(bash -c 'ulimit -v 4000000; exec "$@"' limit)
if grep -qx 'FENWRIGHT_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    address_limit=()
fi
failed=0
result() { printf '%-4s %s\n' "$1" "$2"; }

error_of() {
    case "$1" in
    add) echo "Error Adding Your File To The Archive" ;;
    rename) echo "Error Renaming Your File" ;;
    delete) echo "Error Deleting Your File" ;;
    protect) echo "Error Protecting Your File" ;;
    esac
}
# The arguments of one command on MAP.
success_of() {
    case "$1" in
    add) echo "File Added OK" ;;
    rename) echo "File renamed OK" ;;
    delete) echo "File deleted OK" ;;
    protect) echo "File Protected Sucessfully" ;;
    esac
}
command_args() {
    case "$1" in
    add) echo "add|$2|$work/add.bin|war3mapImported\\fault.bin" ;;
    rename) echo "rename|$2|war3map.j|war3map_renamed.j" ;;
    delete) echo "delete|$2|war3map.doo" ;;
    protect) echo "protect|$2|--no-backup" ;;
    esac
}

# check CASE ALLOWED TARGET BEFORE [RUNNER...] -- ARGS...
# ALLOWED: the messages that may come, "|"-separated; "usage error" stands for status 2 with the
# usage on standard error and nothing on standard output. TARGET must then be as BEFORE (a copy,
# or "absent", or "fifo"/"device"/"folder" for a node that must stay one, or "changed" when the
# command is to change it), and its folder must hold no new file.
check() {
    local name="$1" allowed="$2" target="$3" before="$4"
    shift 4
    local runner=()
    while [ "$1" != -- ]; do runner+=("$1"); shift; done
    shift
    local folder listing_before listing_after output status message copy=""
    folder="$(dirname "$target")"
    listing_before="$(ls -A "$folder" 2>/dev/null | grep -av '^fill$')"
    if [ "$before" = changed ]; then
        copy="$work/before-change" && cp "$target" "$copy"
    fi
    output="$(timeout -k 5 20 "${runner[@]}" "$cli" "$@" <"$work/password" 2>"$work/stderr")"
    status=$?
    message="$(printf '%s' "$output" | head -1)"
    if [ "$status" = 2 ] && [ -z "$output" ] && grep -q '^usage: fenwright-cli' "$work/stderr"; then
        message="usage error"
    fi
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        result FAIL "$name: no answer within 20 s"; failed=$((failed + 1)); return
    fi
    if [ "$status" -ge 128 ]; then
        result FAIL "$name: ended by signal $((status - 128))"; failed=$((failed + 1)); return
    fi
    if ! printf '%s\n' "$allowed" | tr '|' '\n' | grep -qxF -- "$message"; then
        result FAIL "$name: \"$message\" (status $status), expected \"$allowed\""
        failed=$((failed + 1)); return
    fi
    [ "$message" = "usage error" ] && message="usage error: $(head -1 "$work/stderr")"
    local intact=1
    case "$before" in
    absent) [ -e "$target" ] && intact=0 ;;
    fifo) [ -p "$target" ] || intact=0 ;;
    device) [ -c "$target" ] || intact=0 ;;
    folder) [ -d "$target" ] || intact=0 ;;
    changed) [ -f "$target" ] && ! cmp -s "$target" "$copy" || intact=0 ;;
    either)
        # A success changed the archive; a failure left it as it was.
        if [ "$message" = "${allowed%%|*}" ]; then
            [ -f "$target" ] && ! cmp -s "$target" "$original" || intact=0
        else
            cmp -s "$target" "$original" || intact=0
        fi
        ;;
    *) cmp -s "$target" "$before" || intact=0 ;;
    esac
    listing_after="$(ls -A "$folder" 2>/dev/null | grep -av '^fill$')"
    if [ "$before" = absent ]; then
        listing_before="$(printf '%s\n' "$listing_before" | grep -avxF "$(basename "$target")")"
    fi
    if [ "$intact" = 0 ] && [ "$before" = changed ]; then
        result FAIL "$name: \"$message\", but the archive was not changed"; failed=$((failed + 1))
    elif [ "$intact" = 0 ]; then
        result FAIL "$name: \"$message\", but the archive was changed"; failed=$((failed + 1))
    elif [ "$listing_before" != "$listing_after" ]; then
        result FAIL "$name: \"$message\", but the folder now holds: $(echo $listing_after)"
        failed=$((failed + 1))
    else
        result ok "$name: \"$message\""
    fi
}

# Runs CASE for each of the four commands on a fresh copy in FOLDER: fault_case CASE FOLDER
# SETUP UNDO [RUNNER...], SETUP and UNDO being shell commands run with $map set.
# fault_case NAME FOLDER SETUP UNDO EXPECT [RUNNER...]: EXPECT is "error" (refused, archive as it
# was), "success" (changed) or "either" (a change small enough for the space left may succeed).
fault_case() {
    local name="$1" folder="$2" setup="$3" undo="$4" expect="$5"
    shift 5
    local command map args allowed before
    for command in add rename delete protect; do
        map="$folder/map.w3x"
        chattr -i "$folder" "$map" 2>/dev/null
        rm -f "$map"
        cp "$original" "$map"
        chmod 666 "$map"
        eval "$setup"
        IFS='|' read -r -a args <<<"$(command_args "$command" "$map")"
        case "$expect" in
        error) allowed="$(error_of "$command")" before="$original" ;;
        success) allowed="$(success_of "$command")" before=changed ;;
        either) allowed="$(success_of "$command")|$(error_of "$command")" before=either ;;
        esac
        check "$name: $command" "$allowed" "$map" "$before" "$@" -- "${args[@]}"
        eval "$undo"
    done
}

echo "== faults"
# A full disk: a tmpfs of 1 MB, filled up, else a file-size limit of 64 KB on the command.
full="$work/full"
mkdir -p "$full"
if mount -t tmpfs -o size=1m tmpfs "$full" 2>/dev/null; then
    mounted="$full"
    fault_case "full disk" "$full" 'dd if=/dev/zero of="$full/fill" bs=4k 2>/dev/null' \
        'rm -f "$full/fill"' either
else
    echo "(no tmpfs mount here: a file-size limit stands in for the full disk)"
    fault_case "file-size limit" "$full" ':' ':' error \
        bash -c 'ulimit -f 64; trap "" XFSZ; exec "$@"' limit
fi

mkdir -p "$work/ro-archive" && chmod 777 "$work/ro-archive"
fault_case "read-only archive (as nobody)" "$work/ro-archive" 'chmod 444 "$map"' ':' error \
    "${as_nobody[@]}"
if chattr +i "$work/ro-archive" 2>/dev/null && chattr -i "$work/ro-archive"; then
    fault_case "immutable archive (chattr +i)" "$work/ro-archive" 'chattr +i "$map"' \
        'chattr -i "$map"' error
fi
# A change is made in place: the folder's rights don't matter to it.
mkdir -p "$work/ro-folder"
fault_case "read-only folder (as nobody)" "$work/ro-folder" 'chmod 555 "$work/ro-folder"' \
    'chmod 755 "$work/ro-folder"' success "${as_nobody[@]}"
if chattr +i "$work/ro-folder" 2>/dev/null && chattr -i "$work/ro-folder"; then
    fault_case "immutable folder (chattr +i)" "$work/ro-folder" 'chattr +i "$work/ro-folder"' \
        'chattr -i "$work/ro-folder"' success
fi

echo "== hostile paths and names"
hostile="$work/hostile"
mkdir -p "$hostile" && chmod 777 "$hostile"
mkdir -p "$hostile/folder.w3x"
mknod "$hostile/zero.w3x" c 1 5
mkfifo "$hostile/fifo.w3x"
cp "$original" "$hostile/map.w3x"
cp "$original" "$hostile/locked.w3x" && chmod 000 "$hostile/locked.w3x"
long="$(head -c 10000 /dev/zero | tr '\0' 'a')"
missing="This MPQ File Does Not Exist"
add_error="Error Adding Your File To The Archive"
rename_error="Error Renaming Your File"
# A map that can't be opened holds no name to rename.
no_such_name="The file you want to rename does not exist"

check "map is a folder" "$missing" "$hostile/folder.w3x" folder -- rename "$hostile/folder.w3x" war3map.j x.j
check "map is a device" "$missing" "$hostile/zero.w3x" device -- rename "$hostile/zero.w3x" war3map.j x.j
check "map is a fifo" "$missing" "$hostile/fifo.w3x" fifo -- rename "$hostile/fifo.w3x" war3map.j x.j
check "map without permission (as nobody)" "$no_such_name" "$hostile/locked.w3x" "$original" \
    "${as_nobody[@]}" -- rename "$hostile/locked.w3x" war3map.j x.j
check "map path of 10,000 characters" "$missing" "$hostile/map.w3x" "$original" -- rename "$hostile/$long.w3x" war3map.j x.j
# Names that no list line could hold are refused as names to store.
check "new name of 10,000 characters" "$rename_error" "$hostile/map.w3x" "$original" -- rename "$hostile/map.w3x" war3map.j "$long"
check "new name with a newline" "$rename_error" "$hostile/map.w3x" "$original" -- rename "$hostile/map.w3x" war3map.j $'war3map\n.j'
check "added name with a newline" "$add_error" "$hostile/map.w3x" "$original" -- add "$hostile/map.w3x" "$work/add.bin" $'x\r\n.bin'
check "deleted name with a newline" "The file you want to delete does not exist" \
    "$hostile/map.w3x" "$original" -- delete "$hostile/map.w3x" $'war3map.j\nwar3map.doo'
check "new name of invalid UTF-8" "usage error" "$hostile/map.w3x" "$original" -- rename "$hostile/map.w3x" war3map.j $'war3map\xff.j'
check "file to add is a folder" "$add_error" "$hostile/map.w3x" "$original" -- add "$hostile/map.w3x" "$hostile/folder.w3x" x.bin
check "file to add is a device" "$add_error" "$hostile/map.w3x" "$original" \
    "${address_limit[@]}" -- add "$hostile/map.w3x" "$hostile/zero.w3x" x.bin
check "file to add is a fifo" "$add_error" "$hostile/map.w3x" "$original" -- add "$hostile/map.w3x" "$hostile/fifo.w3x" x.bin
check "file to add without permission (as nobody)" "$add_error" "$hostile/map.w3x" "$original" \
    "${as_nobody[@]}" -- add "$hostile/map.w3x" "$hostile/locked.w3x" x.bin
check "file to add, path of 10,000 characters" "$add_error" "$hostile/map.w3x" "$original" -- add "$hostile/map.w3x" "$hostile/$long" x.bin
latin="$hostile/"$'carte\xe9.w3x'
cp "$original" "$latin"
check "map path of invalid UTF-8" "usage error" "$latin" "$original" -- rename "$latin" war3map.j x.j
check "password of invalid UTF-8" "usage error" "$hostile/map.w3x" "$original" \
    bash -c 'printf "s\xe9same12\n" | exec "$@"' limit -- protect "$hostile/map.w3x" --no-backup
# A newline is a legitimate character of a Linux path: the command works on such a map.
odd="$hostile/"$'ma\np.w3x'
cp "$original" "$odd"
check "map path with a newline" "File renamed OK" "$odd" changed -- rename "$odd" war3map.j x.j

echo "faults: $failed failed"
[ "$failed" = 0 ]
