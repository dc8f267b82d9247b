#!/usr/bin/env bash
# Builds the benchmarks in Release (preset "bench") and runs every comparison
# of bench/ratios.txt, or those whose name matches the regular expression
# given, printing one line per comparison:
#   RATIO <name> <ours/peer median time> (<min>–<max>)
# The band is the lowest and highest ratio of the same repetition of both
# sides. Each program runs once per comparison group, with repetitions
# (BENCH_REPETITIONS, 10) in random interleaving, so drifting machine load
# spreads over both sides. The load average is printed before and after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench
exec python3 "$root/tools/bench_ratios.py" --build "$root/build/bench/bench" \
  --table "$root/bench/ratios.txt" --repetitions "${BENCH_REPETITIONS:-10}" "$@"
