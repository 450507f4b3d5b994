#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing Fenwright need, when any
# is missing. Safe to run again: it does nothing when all are present.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libstorm-dev zlib1g-dev libbz2-dev nettle-dev nlohmann-json3-dev libcli11-dev
    qt6-base-dev qt6-gtk-platformtheme
    libgtest-dev libgmock-dev googletest
    fonts-dejavu-core
    smpq xvfb xauth imagemagick hyperfine time bc
    clang libclang-rt-14-dev
    desktop-file-utils appstream xdg-utils shared-mime-info libfile-mimeinfo-perl dpkg-dev fakeroot
    librsvg2-bin lintian
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
