#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it with the desktop's own tools: the
# desktop entry and the AppStream file validate, and xdg-mime takes a .w3x map, by its name and
# by its content, to Fenwright's map type and that type to Fenwright's desktop entry.
# Usage: install_test.sh BUILD_FOLDER FIXTURES_FOLDER. Exits 77 (skipped) when a tool is missing.
set -euo pipefail
build=$1
fixtures=$2
id=io.github.fenwright.Fenwright

for tool in desktop-file-validate appstreamcli xdg-mime update-mime-database mimetype; do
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

cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
echo "Installed:"
echo "$installed" | sed 's/^/  /'
for file in bin/fenwright bin/fenwright-cli share/applications/$id.desktop \
    share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg \
    share/mime/packages/$id.xml; do
    grep -qx "$file" <<<"$installed" || fail "$file is not installed"
done
for program in fenwright fenwright-cli; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
# The manual page goes in once the command-line program has one.
if [ -f "$(dirname "$0")/../../docs/fenwright-cli.1" ]; then
    grep -qx "share/man/man1/fenwright-cli.1" <<<"$installed" || fail "the manual page is not installed"
fi

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" ||
    fail "appstreamcli validate"
grep -q '^Exec=fenwright %[fFuU]$' "$prefix/share/applications/$id.desktop" ||
    fail "the desktop entry does not hand the program the file it opens"

# Only the temporary prefix and the system's own types: no user's settings take part.
export XDG_DATA_HOME=$prefix/share XDG_DATA_DIRS=$prefix/share:/usr/share
export XDG_CONFIG_HOME=$scratch/config XDG_CONFIG_DIRS=$scratch/config
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
update-mime-database "$prefix/share/mime"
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
