#!/usr/bin/env bash
# Installs the Debian packages the build needs (and, with --tests, what the test suite needs),
# only when some are missing.
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libsodium-dev libfontconfig-dev libssl-dev fonts-dejavu-core ca-certificates
)
if [ "${1:-}" = "--tests" ]; then
    packages+=(
        xvfb xauth dbus dbus-x11 libglib2.0-bin gsettings-desktop-schemas dconf-gsettings-backend
        libkf5config-bin xdg-utils desktop-file-utils iproute2 openssl trayer
        clang libclang-rt-14-dev libbenchmark-dev dpkg-dev lintian xdotool systemd libx11-dev
        x11-utils
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# The UI font and flags from the npm registry; only warns when they cannot be had.
"$(dirname "$0")/fetch-ui-resources.sh"
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "These Debian packages are missing and sudo is not available:" >&2
        echo "  ${missing[*]}" >&2
        echo "Install them as root (apt-get install ...) and run this again." >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
