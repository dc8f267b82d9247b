#!/usr/bin/env bash
# Builds everything (engine, tests, benchmarks) and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset default
cmake --build --preset default
ctest --preset default --output-on-failure -j"$(nproc)" --timeout 600
