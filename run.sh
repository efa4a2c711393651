#!/usr/bin/env bash
# Sets up, builds a release build into build/ and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
exec ./build/src/zorta-vpn "$@"
