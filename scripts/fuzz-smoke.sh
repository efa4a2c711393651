#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/fuzz_*.cpp) with clang into build-fuzz/ and runs each
# briefly on a copy of its seed corpus (tests/fuzz/corpus/<target>/); fails when a target crashes,
# a sanitizer reports or a target's own check breaks. FUZZ_SECONDS sets the seconds per target
# (default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-10}
build=build-fuzz
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DZORTA_FUZZ=ON -DZORTA_BUILD_TESTS=ON -DZORTA_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs" --target zorta_fuzzers

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for src in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    # The seeds are copied so that new inputs found during the run stay out of the tree.
    corpus="$work/$name"
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then
        cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    fi
    args=(-max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix="$work/$name-")
    if [ -f "tests/fuzz/$name.dict" ]; then
        args+=(-dict="tests/fuzz/$name.dict")
    fi
    echo "fuzz-smoke: $name for ${seconds}s"
    if ! "$build/tests/fuzz/$name" "${args[@]}" "$corpus" >"$work/$name.log" 2>&1; then
        echo "fuzz-smoke: $name FAILED" >&2
        tail -n 60 "$work/$name.log" >&2
        for crash in "$work/$name"-*; do
            [ -f "$crash" ] || continue
            mkdir -p "$build/fuzz-artifacts"
            cp "$crash" "$build/fuzz-artifacts/"
            echo "fuzz-smoke: reproducer kept in $build/fuzz-artifacts/$(basename "$crash")" >&2
        done
        status=1
    else
        grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$work/$name.log" || true
    fi
done
exit $status
