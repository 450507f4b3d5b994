#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it with the desktop's own tools: the
# desktop entry and the AppStream file validate, and xdg-mime takes a .w3x map, by its name and
# by its content, to Fenwright's map type and that type to Fenwright's desktop entry.
# Usage: install_test.sh BUILD_FOLDER FIXTURES_FOLDER. Exits 77 (skipped) when a tool is missing.
set -euo pipefail
build=$1
fixtures=$2
id=io.github.fenwright.Fenwright

for tool in desktop-file-validate update-desktop-database appstreamcli xdg-mime \
    update-mime-database mimetype; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" --strip >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
echo "Installed:"
echo "$installed" | sed 's/^/  /'
for file in bin/fenwright bin/fenwright-cli share/applications/$id.desktop \
    share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg \
    share/mime/packages/$id.xml share/icons/hicolor/scalable/mimetypes/$id-map.svg \
    share/man/man1/fenwright.1.gz share/man/man1/fenwright-cli.1.gz \
    share/doc/fenwright/copyright share/doc/fenwright/changelog.gz; do
    grep -qx "$file" <<<"$installed" || fail "$file is not installed"
done
for size in 16 32 48 256; do
    for icon in apps/$id mimetypes/$id-map; do
        png=share/icons/hicolor/${size}x$size/$icon.png
        grep -qx "$png" <<<"$installed" || fail "$png is not installed"
    done
done
for program in fenwright fenwright-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
    # --strip, as the README installs.
    if readelf -S "$prefix/bin/$program" | grep -q '\.debug_info'; then
        fail "bin/$program is not stripped"
    fi
done

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
entry=$prefix/share/applications/$id.desktop
grep -qx "Exec=$prefix/bin/fenwright %f" "$entry" ||
    fail "the desktop entry does not start the installed program on the file it opens"
grep -qx "Exec=$prefix/bin/fenwright --contents %f" "$entry" ||
    fail "the desktop entry has no action for the contents window"
# What a desktop without the prefix's bin folder on PATH starts: the entry's program, by its path.
program=$(sed -n 's/^TryExec=//p' "$entry")
started=$(env PATH=/usr/bin:/bin "$program" --version) || fail "the entry's program does not start"
[ "$started" = "fenwright 1.0" ] || fail "the entry's program says \"$started\""

# Only the temporary prefix and the system's own types: no user's settings take part.
export XDG_DATA_HOME=$prefix/share XDG_DATA_DIRS=$prefix/share:/usr/share
export XDG_CONFIG_HOME=$scratch/config XDG_CONFIG_DIRS=$scratch/config
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
update-mime-database "$prefix/share/mime"
update-desktop-database "$prefix/share/applications"
grep -q "^application/x-warcraft3-map=.*$id.desktop" "$prefix/share/applications/mimeinfo.cache" ||
    fail "update-desktop-database does not take maps to the entry"
for type in application/x-warcraft3-map application/x-mpq-archive; do
    grep -qx "$type:$id-map" "$prefix/share/mime/icons" || fail "$type has no icon of its own"
done
mkdir -p "$scratch/config" "$scratch/files"

files=$scratch/files
# By name: a .w3x whose bytes say nothing. By content: a real map under a name that says nothing,
# and a map whose archive starts at once with the MPQ signature.
head -c 4096 /dev/zero >"$files/by name.w3x"
map=$fixtures/sethmachine__pyw3x/Test.w3x
if [ -f "$map" ]; then
    cp "$map" "$files/by content"
else
    echo "note: $map is absent; a made-up map header stands in for it"
    { printf 'HM3W'; head -c 508 /dev/zero; printf 'MPQ\032'; head -c 28 /dev/zero; } >"$files/by content"
fi
{ printf 'MPQ\032'; head -c 60 /dev/zero; } >"$files/plain archive"

expect_type() {
    local file=$1 wanted=$2 got
    got=$(xdg-mime query filetype "$files/$file")
    echo "xdg-mime query filetype \"$file\": $got"
    [ "$got" = "$wanted" ] || fail "\"$file\" is $got, not $wanted"
}
expect_type "by name.w3x" application/x-warcraft3-map
expect_type "by content" application/x-warcraft3-map
expect_type "plain archive" application/x-mpq-archive
for type in application/x-warcraft3-map application/x-mpq-archive; do
    got=$(xdg-mime query default "$type")
    echo "xdg-mime query default $type: $got"
    [ "$got" = "$id.desktop" ] || fail "$type opens with \"$got\", not $id.desktop"
done

[ "$failures" -eq 0 ] || exit 1
echo "All checks passed."
