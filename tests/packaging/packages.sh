#!/usr/bin/env bash
# Makes the .deb and the .tar.gz from a built tree and checks what a user gets from them, and that
# cpack refuses a build without the UI font and flags.
#
#   packages.sh <build dir> <source dir> <core files dir> <ui resources dir>
set -euo pipefail

build=$1 source=$2 cores=$3 uires=$4
version=$(sed -n 's/^project(zorta-vpn VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
arch=$(dpkg --print-architecture)
core_names=(sing-box libcronet.so xray geoip.dat geosite.dat geoip-ru.srs geosite-category-ru.srs)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
check_same() { # <what> <expected> <actual>
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
    fi
}

# The libraries' packages come from dpkg-shlibdeps, which takes long over a sanitizer build (whose
# dependencies are not a release's anyway): scripts/check-packages.sh checks them on a release
# build. Here the fixed part of Depends is checked.
# A test build may lack the UI font and flags (they could not be fetched); its packages are made
# all the same, knowingly.
intended=()
if [ ! -f "$uires/fonts/Onest-Regular.ttf" ] || ! ls "$uires"/flags/*.svg >/dev/null 2>&1; then
    intended=(-D ZORTA_PACKAGE_WITHOUT_UI_RESOURCES=ON)
fi
cpack -G DEB -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF "${intended[@]}" \
    --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack-deb.log" 2>&1 ||
    { cat "$tmp/cpack-deb.log" >&2; exit 1; }
cpack -G TGZ "${intended[@]}" --config "$build/CPackConfig.cmake" -B "$tmp/out" \
    >"$tmp/cpack-tgz.log" 2>&1 || { cat "$tmp/cpack-tgz.log" >&2; exit 1; }
deb=$tmp/out/zorta-vpn_${version}_${arch}.deb
tgz=$tmp/out/zorta-vpn-${version}-${arch}.tar.gz
top=zorta-vpn-${version}-${arch}
[ -f "$deb" ] || { ls -l "$tmp/out" >&2; echo "no $deb" >&2; exit 1; }
[ -f "$tgz" ] || { ls -l "$tmp/out" >&2; echo "no $tgz" >&2; exit 1; }

# What this build ships besides the fixed files: the cores found in the core folder, the
# licences of the fetched font and flags.
shipped_cores=()
for n in "${core_names[@]}"; do
    [ -f "$cores/$n" ] && shipped_cores+=("$n")
done
licences=()
for l in fonts/OFL.txt flags/LICENSE; do
    [ -f "$uires/$l" ] && licences+=("$l")
done
mode_of_core() { case $1 in sing-box|xray) echo rwxr-xr-x ;; *) echo rw-r--r-- ;; esac; }

# --- The .deb: every file with its mode and owner.
expected=$(
    {
        echo "rw-r--r-- root/root ./lib/systemd/system/zorta-vpn.service"
        echo "rwxr-xr-x root/root ./opt/zorta-vpn/zorta-vpn"
        echo "rwxr-xr-x root/root ./opt/zorta-vpn/zorta-vpn-service"
        for n in "${shipped_cores[@]}"; do
            echo "$(mode_of_core "$n") root/root ./opt/zorta-vpn/cores/$n"
        done
        echo "rw-r--r-- root/root ./usr/share/applications/zorta-vpn.desktop"
        echo "rw-r--r-- root/root ./usr/share/doc/zorta-vpn/changelog.gz"
        echo "rw-r--r-- root/root ./usr/share/doc/zorta-vpn/copyright"
        for l in "${licences[@]}"; do
            echo "rw-r--r-- root/root ./usr/share/doc/zorta-vpn/$l"
        done
        echo "rw-r--r-- root/root ./usr/share/icons/hicolor/512x512/apps/zorta-vpn.png"
        echo "rw-r--r-- root/root ./usr/share/lintian/overrides/zorta-vpn"
    } | sort
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($1, 2), $2, $6 }' | sort)
check_same ".deb file list" "$expected" "$actual"
# Folders: root-owned, not writable by others, the cores folder present even when empty.
bad_dirs=$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")')
check_same ".deb folders are root's and 0755" "" "$bad_dirs"
dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx './opt/zorta-vpn/cores/' ||
    fail ".deb has no /opt/zorta-vpn/cores/"

# --- Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
check_same "Package" "zorta-vpn" "$(field Package)"
check_same "Version" "$version" "$(field Version)"
check_same "Architecture" "$arch" "$(field Architecture)"
check_same "Section" "net" "$(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u)
for p in qt6-qpa-plugins libqt6svg6; do
    grep -qx "$p" <<<"$depends" || fail "Depends lacks $p: $(field Depends)"
done
description=$(field Description)
if [ -f "$cores/sing-box" ] && [ -f "$cores/xray" ]; then
    grep -q "cannot connect" <<<"$description" && fail "description says it cannot connect"
else
    grep -q "cannot connect" <<<"$description" || fail "description does not say it cannot connect"
fi

# --- Maintainer scripts: systemd is reloaded and the unit stopped and disabled, never enabled
# or started; each is a POSIX shell script that ends well.
mkdir "$tmp/control"
dpkg-deb -e "$deb" "$tmp/control"
for s in postinst prerm postrm; do
    [ -x "$tmp/control/$s" ] || { fail "no executable $s"; continue; }
    sh -n "$tmp/control/$s" || fail "$s is not valid sh"
    if grep -Eq '(systemctl|deb-systemd-invoke|deb-systemd-helper)( -[-a-z]+)* (enable|start|unmask)( |$)' \
        "$tmp/control/$s"; then
        fail "$s enables or starts the unit"
    fi
done
grep -q 'daemon-reload' "$tmp/control/postinst" || fail "postinst does not reload systemd"
grep -q 'stop zorta-vpn.service' "$tmp/control/prerm" || fail "prerm does not stop the unit"
grep -q 'rm -f /etc/systemd/system/multi-user.target.wants/zorta-vpn.service' "$tmp/control/prerm" ||
    fail "prerm does not disable the unit"

# --- The files themselves.
mkdir "$tmp/deb"
dpkg-deb -x "$deb" "$tmp/deb"
cmp -s "$tmp/deb/lib/systemd/system/zorta-vpn.service" "$source/packaging/zorta-vpn.service" ||
    fail "the unit differs from packaging/zorta-vpn.service"
grep -qx 'ExecStart=/opt/zorta-vpn/zorta-vpn-service --console' \
    "$tmp/deb/lib/systemd/system/zorta-vpn.service" || fail "the unit does not run /opt/zorta-vpn/zorta-vpn-service"
entry=$(printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Zorta VPN' 'Comment=VPN-клиент' \
    'Exec=/opt/zorta-vpn/zorta-vpn %u' 'Icon=zorta-vpn' 'Terminal=false' 'Categories=Network;' \
    'MimeType=x-scheme-handler/rirevizo;x-scheme-handler/zorta;' 'StartupWMClass=RirevIZO')
check_same "desktop entry" "$entry" "$(cat "$tmp/deb/usr/share/applications/zorta-vpn.desktop")"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$tmp/deb/usr/share/applications/zorta-vpn.desktop" ||
        fail "desktop-file-validate"
fi
# A 512 x 512 PNG: the signature, then width and height in the IHDR chunk.
png=$tmp/deb/usr/share/icons/hicolor/512x512/apps/zorta-vpn.png
check_same "icon PNG header" "89504e470d0a1a0a 0000020000000200" \
    "$(od -An -tx1 -N8 "$png" | tr -d ' \n') $(od -An -tx1 -j16 -N8 "$png" | tr -d ' \n')"
for n in "${shipped_cores[@]}"; do
    cmp -s "$cores/$n" "$tmp/deb/opt/zorta-vpn/cores/$n" || fail "core file $n differs from $cores/$n"
done
for l in "${licences[@]}"; do
    cmp -s "$uires/$l" "$tmp/deb/usr/share/doc/zorta-vpn/$l" || fail "licence $l differs"
done
"$tmp/deb/opt/zorta-vpn/zorta-vpn-service" | grep -q "Zorta VPN service $version" ||
    fail "the packaged service does not run"

# --- The archive: one top folder with the same files, install.sh and uninstall.sh.
tops=$(tar -tzf "$tgz" | cut -d/ -f1 | sort -u)
check_same "archive top folder" "$top" "$tops"
expected=$(
    {
        echo "$top/install.sh" "$top/uninstall.sh" "$top/zorta-vpn" "$top/zorta-vpn-service" \
            "$top/zorta-vpn.service" "$top/zorta-vpn.desktop" "$top/zorta-vpn.png" "$top/doc/copyright"
        for n in "${shipped_cores[@]}"; do echo "$top/cores/$n"; done
        for l in "${licences[@]}"; do echo "$top/doc/$l"; done
    } | tr ' ' '\n' | sort
)
actual=$(tar -tvzf "$tgz" | awk '$1 !~ /^d/ { print $6 }' | sort)
check_same "archive file list" "$expected" "$actual"
mkdir "$tmp/unpacked"
tar -xzf "$tgz" -C "$tmp/unpacked"
arc=$tmp/unpacked/$top
for pair in zorta-vpn:opt/zorta-vpn/zorta-vpn zorta-vpn-service:opt/zorta-vpn/zorta-vpn-service \
    zorta-vpn.service:lib/systemd/system/zorta-vpn.service \
    zorta-vpn.desktop:usr/share/applications/zorta-vpn.desktop \
    zorta-vpn.png:usr/share/icons/hicolor/512x512/apps/zorta-vpn.png \
    doc/copyright:usr/share/doc/zorta-vpn/copyright; do
    cmp -s "$arc/${pair%%:*}" "$tmp/deb/${pair#*:}" || fail "archive's ${pair%%:*} differs from the .deb's"
done
[ -x "$arc/install.sh" ] && [ -x "$arc/uninstall.sh" ] || fail "install.sh or uninstall.sh not executable"

# --- install.sh into a temporary root, twice (an update over an installed copy), then
# uninstall.sh removes everything it put there, the enablement link included.
root=$tmp/root
mkdir -p "$root/usr/local/share/applications" "$root/etc/systemd/system"
before=$(cd "$root" && find . | sort)
DESTDIR=$root "$arc/install.sh" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "install.sh"; }
DESTDIR=$root/ "$arc/install.sh" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "install.sh again"; }
expected=$(
    {
        echo "755 ./opt/zorta-vpn/zorta-vpn"
        echo "755 ./opt/zorta-vpn/zorta-vpn-service"
        echo "755 ./opt/zorta-vpn/uninstall.sh"
        for n in "${shipped_cores[@]}"; do
            case $n in sing-box|xray) echo "755 ./opt/zorta-vpn/cores/$n" ;; *) echo "644 ./opt/zorta-vpn/cores/$n" ;; esac
        done
        echo "644 ./etc/systemd/system/zorta-vpn.service"
        echo "644 ./usr/local/share/applications/zorta-vpn.desktop"
        echo "644 ./usr/local/share/icons/hicolor/512x512/apps/zorta-vpn.png"
        echo "644 ./usr/local/share/doc/zorta-vpn/copyright"
        for l in "${licences[@]}"; do echo "644 ./usr/local/share/doc/zorta-vpn/$l"; done
    } | sort
)
actual=$(cd "$root" && find . -type f -printf '%m %p\n' | sort)
check_same "files installed by install.sh" "$expected" "$actual"
[ -d "$root/opt/zorta-vpn/cores" ] || fail "install.sh made no cores folder"
cmp -s "$arc/zorta-vpn" "$root/opt/zorta-vpn/zorta-vpn" || fail "installed program differs"
# As if the service had been enabled.
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /etc/systemd/system/zorta-vpn.service "$root/etc/systemd/system/multi-user.target.wants/zorta-vpn.service"
DESTDIR=$root "$root/opt/zorta-vpn/uninstall.sh" >"$tmp/uninstall.log" 2>&1 ||
    { cat "$tmp/uninstall.log" >&2; fail "uninstall.sh"; }
rmdir "$root/etc/systemd/system/multi-user.target.wants" 2>/dev/null || true
after=$(cd "$root" && find . | sort)
# install.sh made the parents of its folders; those are the root's own, everything else must go.
leftover=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") |
    grep -Ev '^\./(opt|usr/local/share/icons(/hicolor(/512x512(/apps)?)?)?|usr/local/share/doc)$' || true)
check_same "left behind by uninstall.sh" "" "$leftover"

# install.sh makes its folders 0755 and its files with their own modes, whatever the umask of
# the root shell that runs it.
root3=$tmp/root3
mkdir -m 755 "$root3"
(umask 000 && DESTDIR=$root3 "$arc/install.sh") >"$tmp/install3.log" 2>&1 ||
    { cat "$tmp/install3.log" >&2; fail "install.sh under umask 000"; }
check_same "folders made by install.sh under umask 000 (not 0755)" "" \
    "$(cd "$root3" && find . -mindepth 1 -type d ! -perm 755 -printf '%m %p\n' | sort)"
check_same "files installed by install.sh under umask 000" "$expected" \
    "$(cd "$root3" && find . -type f -printf '%m %p\n' | sort)"

# install.sh copies regular files only: a link in the archive, to a file or a folder of the
# machine, stops it before it copies anything.
for case in file folder; do
    rm -rf "$tmp/linked" "$tmp/root2" "$tmp/elsewhere"
    cp -a "$arc" "$tmp/linked"
    if [ "$case" = file ]; then
        ln -sf /etc/passwd "$tmp/linked/zorta-vpn.png"
    else
        mv "$tmp/linked/doc" "$tmp/elsewhere"
        ln -s "$tmp/elsewhere" "$tmp/linked/doc"
    fi
    if DESTDIR=$tmp/root2 "$tmp/linked/install.sh" >"$tmp/install2.log" 2>&1; then
        fail "install.sh installed through a linked $case"
    fi
    [ ! -e "$tmp/root2/usr/local/share/icons/hicolor/512x512/apps/zorta-vpn.png" ] ||
        fail "install.sh copied what a link points at"
    [ ! -e "$tmp/root2/usr/local/share/doc/zorta-vpn/copyright" ] ||
        fail "install.sh copied from a linked folder"
done

# --- A build without the UI font and flags: cpack refuses it unless that is said to be intended.
# A tree configured for the purpose with an empty resource folder; nothing is built, as the
# refusal comes before anything is installed into the package.
mkdir -p "$tmp/noui/ui/fonts" "$tmp/noui/ui/flags"
cmake -S "$source" -B "$tmp/noui/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZORTA_UI_RESOURCES_DIR="$tmp/noui/ui" >"$tmp/noui/configure.log" 2>&1 ||
    { cat "$tmp/noui/configure.log" >&2; fail "configuring a build without UI resources"; }
refusal='lacks the UI font and flags'
for generator in DEB TGZ; do
    if cpack -G "$generator" --config "$tmp/noui/build/CPackConfig.cmake" -B "$tmp/noui/out" \
        >"$tmp/noui/cpack.log" 2>&1; then
        fail "cpack -G $generator packaged a build without the UI font and flags"
    fi
    grep -q "$refusal" "$tmp/noui/cpack.log" ||
        { cat "$tmp/noui/cpack.log" >&2; fail "cpack -G $generator gave no reason"; }
    # Said to be intended, it goes on to install the package's files (which fails here only
    # because nothing was built).
    cpack -G "$generator" -D ZORTA_PACKAGE_WITHOUT_UI_RESOURCES=ON \
        --config "$tmp/noui/build/CPackConfig.cmake" -B "$tmp/noui/out" >"$tmp/noui/cpack.log" 2>&1 ||
        true
    ! grep -q "$refusal" "$tmp/noui/cpack.log" || fail "cpack -G $generator refused an intended build"
    grep -q 'Install project' "$tmp/noui/cpack.log" ||
        { cat "$tmp/noui/cpack.log" >&2; fail "cpack -G $generator did not get to installing"; }
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "packages: all checks passed ($(basename "$deb"), $(basename "$tgz"))"
