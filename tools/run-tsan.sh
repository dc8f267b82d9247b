#!/usr/bin/env bash
# Builds the test programs of the code that runs threads (platform/rtl,
# platform/fmx, utils/game, assets, animation and the frame timer's tests)
# with clang 14 under ThreadSanitizer into build/tsan and runs them; any
# report fails its test. Extra arguments go to ctest (e.g. -R platform.rtl);
# a filter among them narrows the preset's selection rather than replacing
# it, so only cases of the programs this preset builds run.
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
selection=()
if (($#)); then
  # ctest's -R replaces the preset's filter, so alone it would also pick
  # cases of programs this preset does not build. Run the cases both pick,
  # by their numbers (-I, which ctest counts in the list the filter left).
  numbers="$(python3 - "$@" <<'EOF'
import json, subprocess, sys

def names(*arguments):
    listing = subprocess.run(["ctest", *arguments, "--show-only=json-v1"], check=True, capture_output=True,
                             text=True).stdout
    return [test["name"] for test in json.loads(listing)["tests"]]

preset = set(names("--preset", "tsan"))
filtered = names("--preset", "tsan", *sys.argv[1:])
print(",".join(str(number) for number, name in enumerate(filtered, 1) if name in preset))
EOF
)"
  if [[ -z "$numbers" ]]; then
    echo "run-tsan.sh: no case of the tsan preset matches: $*" >&2
    exit 1
  fi
  selection=(-I "0,0,0,$numbers")
fi
"${run[@]}" ctest --preset tsan --output-on-failure -j"$(nproc)" --timeout 600 "$@" "${selection[@]}"
