#!/bin/sh
# Installs Zorta VPN from this unpacked archive:
#   /opt/zorta-vpn                 the program, the service, the cores and uninstall.sh
#   /etc/systemd/system            the service's unit (not enabled: the program asks for that
#                                  when TUN mode is turned on)
#   /usr/local/share               the desktop entry with the link handlers, the icon, the licences
#
#   sudo ./install.sh
#
# DESTDIR=<dir> installs into <dir> as the root of the file system instead, and leaves the
# running system (systemd, the desktop databases) alone; the root check is skipped then.
set -eu
# Root runs this with whatever umask the caller had: what it makes must not be writable by anyone
# else (who could then replace the service or a core), whatever that was.
umask 022

src=$(cd "$(dirname "$0")" && pwd -P)
dest=${DESTDIR:-}
dest=${dest%/}

fail() {
    echo "install.sh: $*" >&2
    exit 1
}

if [ -z "$dest" ] && [ "$(id -u)" -ne 0 ]; then
    fail "run it as root: sudo $0"
fi
# put <file in the archive> <target> <mode>: a regular file only, in no linked folder (never what
# a link points at), copied under a temporary name and renamed over the target, so a running
# program is replaced whole and a failed copy leaves the old file in place. The first round only
# checks every file, so a bad archive stops before anything is copied.
put() {
    if [ "$round" = check ]; then
        [ -f "$src/$1" ] && [ ! -L "$src/$1" ] || fail "$1 is missing or not a regular file"
        folder=$(dirname "$src/$1")
        [ "$(cd "$folder" && pwd -P)" = "$folder" ] || fail "$1 lies in a linked folder"
        return 0
    fi
    mkdir -p "$(dirname "$2")"
    install -m "$3" "$src/$1" "$2.new"
    mv -f "$2.new" "$2"
}

prog=$dest/opt/zorta-vpn
share=$dest/usr/local/share
for round in check copy; do
    put zorta-vpn "$prog/zorta-vpn" 0755
    put zorta-vpn-service "$prog/zorta-vpn-service" 0755
    put uninstall.sh "$prog/uninstall.sh" 0755
    [ "$round" = check ] || mkdir -p "$prog/cores"
    if [ -d "$src/cores" ]; then
        for f in "$src"/cores/*; do
            [ -e "$f" ] || [ -L "$f" ] || continue
            name=$(basename "$f")
            case $name in
                sing-box|xray) put "cores/$name" "$prog/cores/$name" 0755 ;;
                *) put "cores/$name" "$prog/cores/$name" 0644 ;;
            esac
        done
    fi
    put zorta-vpn.service "$dest/etc/systemd/system/zorta-vpn.service" 0644
    put zorta-vpn.desktop "$share/applications/zorta-vpn.desktop" 0644
    put zorta-vpn.png "$share/icons/hicolor/512x512/apps/zorta-vpn.png" 0644
    for f in copyright fonts/OFL.txt flags/LICENSE; do
        if [ -e "$src/doc/$f" ] || [ -L "$src/doc/$f" ]; then
            put "doc/$f" "$share/doc/zorta-vpn/$f" 0644
        fi
    done
done

if [ -z "$dest" ]; then
    if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
        systemctl daemon-reload || true
        # An update replaced the service program: a running service starts the new one.
        systemctl try-restart zorta-vpn.service || true
    fi
    if command -v update-desktop-database >/dev/null 2>&1; then
        update-desktop-database -q /usr/local/share/applications || true
    fi
fi

echo "Zorta VPN is installed in $prog."
echo "TUN mode needs the service: the program offers to turn it on (sudo systemctl enable --now zorta-vpn.service)."
echo "To remove it: sudo $prog/uninstall.sh"
