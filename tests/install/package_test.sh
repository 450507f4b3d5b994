#!/usr/bin/env bash
# Makes the Debian package with CPack into a temporary folder and checks what it holds and what
# it needs: the libraries the programs link (found by dpkg-shlibdeps) and Qt's platform plugins;
# and, when lintian is installed, that lintian finds no error and no warning in it.
# Usage: package_test.sh BUILD_FOLDER CPACK. Exits 77 (skipped) when a tool is missing.
set -euo pipefail
build=$1
cpack=$2
id=io.github.fenwright.Fenwright

for tool in dpkg-deb dpkg-shlibdeps fakeroot; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
        exit 77
    fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

(cd "$build" && "$cpack" -G DEB -B "$scratch" >"$scratch/cpack.log") || {
    cat "$scratch/cpack.log"
    exit 1
}
packages=("$scratch"/fenwright_*.deb)
[ -f "${packages[0]}" ] || { echo "FAIL: no fenwright_*.deb"; exit 1; }
package=${packages[0]}
echo "Package: $(basename "$package")"

field() { dpkg-deb -f "$package" "$1"; }
[ "$(field Package)" = fenwright ] || fail "the package is named $(field Package)"
depends=$(field Depends)
echo "Depends: $depends"
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libnettle8 zlib1g libbz2-1.0 qt6-qpa-plugins; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done

contents=$(dpkg-deb -c "$package" | awk '{print $NF}' | sed 's|^\./||')
for file in usr/bin/fenwright usr/bin/fenwright-cli usr/share/applications/$id.desktop \
    usr/share/metainfo/$id.metainfo.xml usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/mime/packages/$id.xml usr/share/man/man1/fenwright.1.gz \
    usr/share/man/man1/fenwright-cli.1.gz usr/share/doc/fenwright/copyright \
    usr/share/doc/fenwright/changelog.gz; do
    grep -qx "$file" <<<"$contents" || fail "the package lacks /$file"
done
# Owned by root and stripped, as a package's programs are.
if dpkg-deb -c "$package" | awk '{print $2}' | grep -vqx 'root/root'; then
    fail "a file is not owned by root"
fi
dpkg-deb -x "$package" "$scratch/root"
for program in fenwright fenwright-cli; do
    if readelf -S "$scratch/root/usr/bin/$program" | grep -q '\.debug_info'; then
        fail "usr/bin/$program is not stripped"
    fi
done

grep -qx "Exec=/usr/bin/fenwright %f" "$scratch/root/usr/share/applications/$id.desktop" ||
    fail "the desktop entry does not start /usr/bin/fenwright"

if command -v lintian >/dev/null; then
    # Root's run of lintian says so on standard error; the tags are on standard output.
    lintian --fail-on error,warning "$package" >"$scratch/lintian.log" 2>/dev/null ||
        fail "lintian: $(cat "$scratch/lintian.log")"
    echo "lintian: no error or warning"
    cat "$scratch/lintian.log"
else
    echo "note: lintian is not installed (scripts/setup.sh installs it); the package is not linted"
fi

[ "$failures" -eq 0 ] || exit 1
echo "All checks passed."
