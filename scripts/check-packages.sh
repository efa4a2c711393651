#!/usr/bin/env bash
# Checks the .deb as root:
#   1. lintian over the package: any error fails, warnings are listed;
#   2. dpkg -i: the files are in place, the unit is installed but not enabled, both programs run;
#   3. dpkg -r, with the unit enabled meanwhile: nothing of the package is left behind but dpkg's
#      own record, which dpkg -P removes;
#   4. the same with systemd seemingly running (a stand-in systemctl): the maintainer scripts
#      reload it, restart the service on an upgrade, stop it on removal, and never enable it.
# Steps 2 to 4 run in a private mount namespace whose /usr, /etc, /var and /opt are overlays
# that vanish with it, so the machine itself is not changed.
#
#   scripts/check-packages.sh [BUILD_DIR]
#   scripts/check-packages.sh --can-run     exit 0 when it can run here (root, and a private mount
#                                           namespace with tmpfs and overlay mounts), else 1
#
# Without BUILD_DIR it makes a release build in build-pkg/ whose cores are small stand-in files
# (build-pkg-cores/), so the package holds every kind of file a real one does.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--can-run" ]; then
    [ "$(id -u)" -eq 0 ] || exit 1
    probe=$(mktemp -d)
    trap 'rmdir "$probe"' EXIT
    unshare -m --propagation private sh -c '
        mount -t tmpfs tmpfs "$1" && mkdir "$1/up" "$1/work" &&
            mount -t overlay overlay -o "lowerdir=/opt,upperdir=$1/up,workdir=$1/work" /opt' \
        sh "$probe" >/dev/null 2>&1
    exit
fi

if [ "${1:-}" = "--inside" ]; then
    # In the private mount namespace: everything written below vanishes with it.
    work=$2
    deb=$work/zorta-vpn.deb
    mkdir -p "$work/mnt"
    mount -t tmpfs tmpfs "$work/mnt"
    for d in usr etc var opt; do
        mkdir -p "$work/mnt/$d-up" "$work/mnt/$d-work"
        mount -t overlay overlay \
            -o "lowerdir=/$d,upperdir=$work/mnt/$d-up,workdir=$work/mnt/$d-work" "/$d"
    done
    mount -t tmpfs tmpfs /run
    failures=0
    fail() {
        echo "FAIL: $*" >&2
        failures=$((failures + 1))
    }
    # Everything the package could touch, apart from dpkg's own database.
    snapshot() {
        find /opt /usr/lib/systemd/system /etc/systemd /usr/share/applications \
            /usr/share/icons/hicolor /usr/share/doc /usr/share/lintian/overrides /run \
            -path /usr/share/icons/hicolor/icon-theme.cache -prune -o -print 2>/dev/null | sort
    }
    wants=/etc/systemd/system/multi-user.target.wants/zorta-vpn.service
    before=$(snapshot)

    echo "== dpkg -i (no systemd)"
    dpkg -i "$deb" >/dev/null
    for f in /opt/zorta-vpn/zorta-vpn /opt/zorta-vpn/zorta-vpn-service /opt/zorta-vpn/cores/sing-box \
        /opt/zorta-vpn/cores/xray /lib/systemd/system/zorta-vpn.service \
        /usr/share/applications/zorta-vpn.desktop /usr/share/icons/hicolor/512x512/apps/zorta-vpn.png; do
        [ -f "$f" ] || fail "$f is not installed"
    done
    [ -e "$wants" ] && fail "the package enabled the unit"
    version=$(dpkg-deb -f "$deb" Version)
    /opt/zorta-vpn/zorta-vpn-service | grep -qx "Zorta VPN service $version" ||
        fail "the service does not run"
    mkdir -m 700 "$work/mnt/xdg"
    XDG_RUNTIME_DIR=$work/mnt/xdg QT_QPA_PLATFORM=offscreen /opt/zorta-vpn/zorta-vpn --version |
        grep -qx "Zorta VPN $version" || fail "the program does not run"

    echo "== dpkg -r (the unit enabled meanwhile), dpkg -P"
    mkdir -p "$(dirname "$wants")"
    ln -s /lib/systemd/system/zorta-vpn.service "$wants"
    dpkg -r zorta-vpn >/dev/null
    rmdir "$(dirname "$wants")" 2>/dev/null || true
    after=$(snapshot)
    if [ "$before" != "$after" ]; then
        fail "dpkg -r left files behind:"
        diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
    fi
    dpkg -P zorta-vpn >/dev/null
    dpkg-query -W zorta-vpn >/dev/null 2>&1 && fail "dpkg still knows zorta-vpn after dpkg -P"

    echo "== with systemd running"
    mkdir -p /run/systemd/system "$work/fake"
    for tool in systemctl deb-systemd-invoke; do
        printf '#!/bin/sh\necho "%s $*" >> %s/calls\n' "$tool" "$work" >"$work/fake/$tool"
        chmod 755 "$work/fake/$tool"
    done
    export PATH=$work/fake:$PATH
    dpkg -i "$deb" >/dev/null
    dpkg -i "$deb" >/dev/null
    dpkg -r zorta-vpn >/dev/null
    dpkg -P zorta-vpn >/dev/null
    calls=$(cat "$work/calls" 2>/dev/null || true)
    printf '%s\n' "$calls"
    expected="systemctl --system daemon-reload
systemctl --system daemon-reload
deb-systemd-invoke try-restart zorta-vpn.service
deb-systemd-invoke stop zorta-vpn.service
systemctl --system daemon-reload
systemctl --system daemon-reload"
    [ "$calls" = "$expected" ] || fail "systemd calls differ from: $expected"
    [ "$failures" -eq 0 ] || exit 1
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "check-packages.sh: run it as root (it installs and removes the package)" >&2
    exit 1
fi
./scripts/setup-deps.sh --tests

build=${1:-}
if [ -z "$build" ]; then
    build=build-pkg
    cores=$PWD/build-pkg-cores
    mkdir -p "$cores"
    for n in sing-box xray; do
        printf '#!/bin/sh\necho "%s stand-in"\n' "$n" >"$cores/$n"
        chmod 755 "$cores/$n"
    done
    for n in geoip.dat geosite.dat geoip-ru.srs geosite-category-ru.srs; do
        printf '%s stand-in data\n' "$n" >"$cores/$n"
    done
    # Where the UI font and flags could not be fetched, the check goes on without them, knowingly.
    intended=OFF
    if ! ls .deps/ui-resources/fonts/Onest-Regular.ttf .deps/ui-resources/flags/*.svg \
        >/dev/null 2>&1; then
        echo "check-packages: no UI font and flags in .deps/ui-resources; packaging without them" >&2
        intended=ON
    fi
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORTA_CORE_FILES_DIR="$cores" \
        -DZORTA_PACKAGE_WITHOUT_UI_RESOURCES=$intended
    cmake --build "$build"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$(ls "$tmp"/zorta-vpn_*.deb)
echo "== $(basename "$deb")"
dpkg-deb -f "$deb"

# Every library either program loads comes from a package that Depends names, and Qt's platform
# and SVG plugins are there as well.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
dpkg-deb -x "$deb" "$tmp/tree"
needed=$(for b in "$tmp"/tree/opt/zorta-vpn/zorta-vpn "$tmp"/tree/opt/zorta-vpn/zorta-vpn-service; do
    objdump -p "$b" | awk '/NEEDED/ { print "*/" $2 }'
done | sort -u)
providers=$(dpkg -S $needed | grep ":$(dpkg --print-architecture):" | cut -d: -f1 | sort -u)
for p in $providers qt6-qpa-plugins libqt6svg6; do
    grep -qx "$p" <<<"$depends" || { echo "FAIL: Depends lacks $p" >&2; exit 1; }
done

echo "== lintian"
set +e
lintian -I --show-overrides "$deb" >"$tmp/lintian.log" 2>&1
set -e
grep -v -e 'running with root privileges' -e '^N:' "$tmp/lintian.log" || true
if grep -q '^E: ' "$tmp/lintian.log"; then
    echo "FAIL: lintian reports errors" >&2
    exit 1
fi

cp "$deb" "$tmp/zorta-vpn.deb"
unshare -m --propagation private bash "$0" --inside "$tmp"
echo "check-packages: lintian without errors; dpkg -i, dpkg -r and dpkg -P behave"
