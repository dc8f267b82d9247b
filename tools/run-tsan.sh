#!/usr/bin/env bash
# Builds the test programs of the code that runs threads (platform/rtl,
# platform/fmx, utils/game, assets, animation and the frame timer's tests)
# with clang 14 under ThreadSanitizer into build/tsan and runs them; any
# report fails its test. Extra arguments go to ctest (e.g. -R platform.rtl).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# clang-14 and libclang-rt-14-dev (the sanitizer runtimes) are in deps.txt.
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset tsan
cmake --build --preset tsan
# ThreadSanitizer's runtime places its shadow memory at fixed addresses and
# stops with "unexpected memory mapping" when a kernel randomises mappings
# over more address bits than it expects; the tests run without address
# randomisation, which setarch turns off for them alone.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
"${run[@]}" ctest --preset tsan --output-on-failure -j"$(nproc)" --timeout 600 "$@"
