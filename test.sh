#!/usr/bin/env bash
# Sets up, builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) into build-test/
# and runs the whole suite; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup-deps.sh --tests
jobs=$(nproc)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DZORTA_BUILD_TESTS=ON -DZORTA_SANITIZE=ON
cmake --build build-test -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# The leak checker needs to stop the process's threads (ptrace); where a container forbids that
# it cannot run at all, so the suite then goes on without it rather than failing every test.
probe=$(ASAN_OPTIONS=detect_leaks=1 ./build-test/tests/records_tst_records 2>&1 || true)
if grep -q 'LeakSanitizer has encountered a fatal error' <<<"$probe"; then
    echo "test.sh: the leak checker cannot run here; running without it" >&2
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j "$jobs"
# The .deb installed, upgraded and removed for real, in a throw-away mount namespace: only as
# root and where such a namespace can be made (CI runs this as root).
if scripts/check-packages.sh --can-run; then
    ./scripts/check-packages.sh
else
    echo "test.sh: not root or no private mount namespace here; skipping scripts/check-packages.sh" >&2
fi
if [ -x scripts/fuzz-smoke.sh ]; then
    ./scripts/fuzz-smoke.sh
fi
