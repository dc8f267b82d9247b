#!/usr/bin/env bash
# Builds the engine and its tests (the benchmarks build with tools/bench.sh)
# with g++ and runs every test, then the sanitizer stage: the sanitizers'
# self-check and the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build/asan), built with clang 14 so that both
# compilers build the tree warning-free. Each stage runs every case in its
# own process, then each test program once whole, so that state one case
# leaves for the next cannot hide. Last, the call-out sweep tries every move
# of the call-out switch on every path to a call-out site the sanitizer suite
# reached (it lists them as it runs), and every object a game was shown there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
cd "$root"
cmake --preset default
# The lifetime check reads the code through the compile commands the
# configure exported (and the generated sources it makes), before any build.
tools/check-lifetime --build build/default
cmake --build --preset default
ctest --preset default --output-on-failure -j"$(nproc)" --timeout 600
tools/run-whole-programs.py build/default

tools/sanitizers/selfcheck
cmake --preset asan
cmake --build --preset asan
sites="$root/build/asan/callout-sites"
rm -rf "$sites"
mkdir -p "$sites"
KARVONA_CALLOUT="list:$sites" ctest --preset asan --output-on-failure -j"$(nproc)" --timeout 600
tools/run-whole-programs.py build/asan
# Every move at every path to a call-out site the sanitizer stage reached:
# free the sender, each of its owners, each other object a call out showed
# a game, or raise. Where no case had a sender, what a move frees is what
# the engine call the game made has running, so those paths are told apart
# by that call too (the README names the run that does so everywhere).
tools/callout-sweep build/asan --listing "$sites" --moves all --entry-where-no-sender -j"$(nproc)"
