#!/usr/bin/env bash
# Start-up, memory and idle CPU of the real program under Xvfb, against a bare Qt window measured
# in the same run. Needs a Release build with -DZORTA_BUILD_BENCH=ON, Xvfb, dbus-daemon and, for
# cases that press keys, xdotool.
#
#     bench/startup/run-startup.sh [--build DIR] [--program PATH] [--compare PATH]
#                                  [--display :N] [--runs N] [--tray] [CASE ...]
#
# --build is the build tree of the helpers (default build-rel), --program the program measured
# (default the build's own), --compare a second program measured in the same rounds (another
# version, for figures before and after); --tray runs a tray host. For every case the programs
# run in turn (bare, program[, compare], bare, ...), each on a fresh copy of the case's data
# directory, under a private X server and session bus:
#   shown_ms  start of the process to the first painted frame of its first window
#   rss       resident memory a few seconds after that (after the case's keys, if any)
#   cpu       the program's CPU use over a span after the memory was read (cases that ask)
# The summary gives medians and the median of the per-round ratios program / bare (one line per
# program); every raw line is kept in the log named at the end.
#
# Cases, one per line: name, stored servers, keys pressed in the window once it shows ("-" for
# none, else xdotool key names such as ctrl+2), seconds before the memory is read, seconds of
# CPU measured after it (0 for none).
set -euo pipefail

CASES='
empty        0      -       5  0
servers10k   10000  -       5  10
servers50k   50000  ctrl+2  5  0
'

repo=$(cd "$(dirname "$0")/../.." && pwd)
build="$repo/build-rel"
program=""
compare=""
display=":99"
runs=7
tray=0
selected=()
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --program) program=$(realpath "$2"); shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    --display) display=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --tray) tray=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) selected+=("$1"); shift ;;
    esac
done

program=${program:-"$build/src/zorta-vpn"}
programs=("$program")
labels=(program)
if [ -n "$compare" ]; then
    programs+=("$compare")
    labels+=(compare)
fi
tools="$build/bench/startup"
for f in "${programs[@]}" "$tools/startup_windowwatch" "$tools/startup_barewindow" \
    "$tools/startup_makestore"; do
    [ -x "$f" ] || { echo "missing $f: build with -DZORTA_BUILD_BENCH=ON" >&2; exit 1; }
done

work=$(mktemp -d /tmp/zorta-startup.XXXXXX)
log="$work/raw.log"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# A private display, session bus and home, so nothing of the user's desktop takes part.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
done
if ! kill -0 "${pids[0]}" 2>/dev/null || ! xdpyinfo >/dev/null 2>&1; then
    echo "Xvfb did not start on $display (is the display taken?)" >&2
    exit 1
fi
exec 3>"$work/bus.address" 4>"$work/bus.pid"
dbus-daemon --session --fork --print-address=3 --print-pid=4
exec 3>&- 4>&-
pids+=("$(cat "$work/bus.pid")")
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(cat "$work/bus.address")
if [ "$tray" = 1 ]; then
    trayer --edge top >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
fi
export QT_QPA_PLATFORM=xcb

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

printf '%-20s %5s %9s %11s %7s %9s %11s %6s\n' case runs "bare ms" "program ms" ratio \
    "bare MB" "program MB" "cpu %"
while read -r name servers keys rss_after cpu_span; do
    [ -n "$name" ] || continue
    if [ ${#selected[@]} -gt 0 ] && ! printf '%s\n' "${selected[@]}" | grep -qx "$name"; then
        continue
    fi
    template="$work/$name/template"
    "$tools/startup_makestore" "$template" "$servers" >/dev/null
    watch=("$tools/startup_windowwatch" --rss-after $((rss_after * 1000)))
    program_watch=("${watch[@]}" --cpu-span $((cpu_span * 1000)))
    if [ "$keys" != "-" ]; then
        # Keys sent to a window (xdotool key --window) arrive as synthetic events, which the
        # program's shortcuts ignore; with no window manager the window is focused first and the
        # keys are typed as if on the keyboard.
        program_watch+=(--after-shown
            "xdotool windowfocus --sync \"\$WINDOW\" && xdotool key $keys && sleep 0.2")
    fi
    : >"$work/$name.bare"
    for label in "${labels[@]}"; do : >"$work/$name.$label"; done
    for run in $(seq "$runs"); do
        "${watch[@]}" -- "$tools/startup_barewindow" >>"$work/$name.bare" 2>>"$log"
        echo "$name run $run bare $(tail -n 1 "$work/$name.bare")" >>"$log"
        for i in "${!programs[@]}"; do
            rm -rf "$work/$name/data"
            cp -r "$template" "$work/$name/data"
            ZORTA_DATA_DIR="$work/$name/data" ZORTA_SERVICE_PIPE="$work/$name/data/none.sock" \
                ZORTA_NO_SYSTEM_PROXY=1 "${program_watch[@]}" -- "${programs[$i]}" \
                >>"$work/$name.${labels[$i]}" 2>>"$log"
            echo "$name run $run ${labels[$i]} $(tail -n 1 "$work/$name.${labels[$i]}")" >>"$log"
        done
    done
    bare_ms=$(field shown_ms <"$work/$name.bare" | median)
    bare_mb=$(field rss_kb <"$work/$name.bare" | awk '{ print $1 / 1024 }' | median)
    for label in "${labels[@]}"; do
        results="$work/$name.$label"
        program_ms=$(field shown_ms <"$results" | median)
        ratio=$(paste <(field shown_ms <"$results") <(field shown_ms <"$work/$name.bare") |
            awk '{ print $1 / $2 }' | median)
        program_mb=$(field rss_kb <"$results" | awk '{ print $1 / 1024 }' | median)
        cpu=$(field cpu_percent <"$results" | median)
        row=$name
        [ "$label" = program ] || row="$name ($label)"
        printf '%-20s %5d %9.1f %11.1f %7.2f %9.1f %11.1f %6s\n' "$row" "$runs" "$bare_ms" \
            "$program_ms" "$ratio" "$bare_mb" "$program_mb" "$cpu"
    done
done <<<"$CASES"
echo "raw figures: $log"
