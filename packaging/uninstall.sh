#!/bin/sh
# Removes what install.sh installed: stops and disables the service, then deletes the program
# folder's files, the unit, the desktop entry, the icon and the licences.
#
#   sudo /opt/zorta-vpn/uninstall.sh     (or sudo ./uninstall.sh in the unpacked archive)
#
# DESTDIR=<dir> removes them from <dir> as the root of the file system instead, and leaves the
# running system alone; the root check is skipped then.
set -eu

dest=${DESTDIR:-}
dest=${dest%/}

if [ -z "$dest" ] && [ "$(id -u)" -ne 0 ]; then
    echo "uninstall.sh: run it as root: sudo $0" >&2
    exit 1
fi

if [ -z "$dest" ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
    systemctl disable --now zorta-vpn.service >/dev/null 2>&1 || true
fi
# The link that enabling made, also where systemctl could not run.
rm -f "$dest/etc/systemd/system/multi-user.target.wants/zorta-vpn.service"

prog=$dest/opt/zorta-vpn
share=$dest/usr/local/share
rm -f "$prog/zorta-vpn" "$prog/zorta-vpn-service" "$prog/uninstall.sh"
for f in sing-box libcronet.so xray geoip.dat geosite.dat geoip-ru.srs geosite-category-ru.srs; do
    rm -f "$prog/cores/$f"
done
rm -f "$dest/etc/systemd/system/zorta-vpn.service" \
    "$share/applications/zorta-vpn.desktop" \
    "$share/icons/hicolor/512x512/apps/zorta-vpn.png" \
    "$share/doc/zorta-vpn/copyright" \
    "$share/doc/zorta-vpn/fonts/OFL.txt" \
    "$share/doc/zorta-vpn/flags/LICENSE"
# Folders only when nothing else lives in them.
for d in "$prog/cores" "$prog" "$share/doc/zorta-vpn/fonts" "$share/doc/zorta-vpn/flags" \
    "$share/doc/zorta-vpn"; do
    rmdir "$d" 2>/dev/null || true
done

if [ -z "$dest" ]; then
    if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
        systemctl daemon-reload || true
    fi
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database -q /usr/local/share/applications || true
    fi
fi

echo "Zorta VPN is removed."
