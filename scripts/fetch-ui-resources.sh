#!/usr/bin/env bash
# Fetches the UI font and the country flags from the npm registry into a cache folder that the
# build embeds in the program's resources. Versions and tarball digests are pinned; a tarball
# whose digest differs is discarded. Without npm or the registry the folder stays absent and the
# program builds with the system fonts and a globe in place of flags, so a failure here only
# warns.
#
#   scripts/fetch-ui-resources.sh [DEST]   (default: .deps/ui-resources in the source tree)
set -uo pipefail
cd "$(dirname "$0")/.."

dest=${1:-${ZORTA_UI_RESOURCES_DIR:-$PWD/.deps/ui-resources}}

font_pkg="@expo-google-fonts/onest@0.4.2"
font_tgz="expo-google-fonts-onest-0.4.2.tgz"
font_sha256="0bc6d280cc5754ff8b81f226e1fdd3e3a21c43b67175f2abae3451f17bb230ee"
flags_pkg="flag-icons@7.6.0"
flags_tgz="flag-icons-7.6.0.tgz"
flags_sha256="99d6feb80562dcaa83700ef184094d7c7b6587cc216b3fab1546cb1643e611a9"
stamp="$font_sha256 $flags_sha256"

# The ISO 3166-1 alpha-2 codes plus eu and xk; the package's other two-letter pictures are left out.
flag_codes="ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo
bq br bs bt bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz
ec ee eg eh er es et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy
hk hm hn hr ht hu id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb
lc li lk lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na
nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa
sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sx sy sz tc td tf tg th tj tk tl tm tn to tr tt
tv tw tz ua ug um us uy uz va vc ve vg vi vn vu wf ws xk ye yt za zm zw"

warn() { echo "fetch-ui-resources: $*; the program will use the system font and no flags" >&2; }

if [ -f "$dest/.stamp" ] && [ "$(cat "$dest/.stamp")" = "$stamp" ]; then
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    warn "npm is not installed"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fetch() { # package tarball sha256
    if ! (cd "$work" && npm pack --silent "$1" >/dev/null 2>"$work/npm.log"); then
        warn "npm pack $1 failed: $(tail -n 3 "$work/npm.log")"
        return 1
    fi
    if ! echo "$3  $work/$2" | sha256sum --check --status; then
        warn "$2 does not match its pinned digest"
        return 1
    fi
    mkdir -p "$work/${2%.tgz}" && tar -xzf "$work/$2" -C "$work/${2%.tgz}"
}

fetch "$font_pkg" "$font_tgz" "$font_sha256" || exit 0
fetch "$flags_pkg" "$flags_tgz" "$flags_sha256" || exit 0

stage="$work/out"
mkdir -p "$stage/fonts" "$stage/flags"
fonts="$work/${font_tgz%.tgz}/package"
for face in 400Regular:Regular 500Medium:Medium 600SemiBold:SemiBold 700Bold:Bold; do
    cp "$fonts/${face%%:*}/Onest_${face%%:*}.ttf" "$stage/fonts/Onest-${face##*:}.ttf" || exit 0
done
cp "$fonts/LICENSE_FONT" "$stage/fonts/OFL.txt" || exit 0
flags="$work/${flags_tgz%.tgz}/package"
for code in $flag_codes; do
    cp "$flags/flags/4x3/$code.svg" "$stage/flags/$code.svg" || exit 0
done
cp "$flags/LICENSE" "$stage/flags/LICENSE" || exit 0
echo "$stamp" >"$stage/.stamp"

rm -rf "$dest" && mkdir -p "$(dirname "$dest")" && mv "$stage" "$dest"
echo "fetch-ui-resources: font and $(ls "$dest/flags" | grep -c '\.svg$') flags in $dest"
