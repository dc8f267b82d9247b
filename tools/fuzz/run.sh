#!/usr/bin/env bash
# Fuzzes one target, or all, for a fixed time:
#
#   tools/fuzz/run.sh <name|all> <seconds>
#
# Builds the fuzz preset (clang-14 and its libFuzzer runtime come with
# tools/install-deps.sh), copies the committed seeds of each target to a scratch
# corpus under build/fuzz/run/<name>, and runs the targets with their
# dictionaries, as many at once as there are cores (FUZZ_JOBS overrides),
# each for the given seconds. Prints per target the executions, exec/s,
# coverage edges, corpus size and findings. Each finding is minimised and
# kept as fuzz/regress/<name>/<crash|leak|timeout|oom>-<first 12 hex of its
# SHA-1>; the exit status is 1 when there is any finding.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz/run.sh <name|all> <seconds>" >&2
  exit 2
fi
which="$1"
seconds="$2"

"$root/tools/install-deps.sh"

build="$root/build/fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

if [ "$which" = all ]; then
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name="$(basename "$source")"
    targets+=("${name%_fuzz.cpp}")
  done
else
  targets=("$which")
fi
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/${name}_fuzz" ]; then
    echo "run.sh: no fuzz target $name" >&2
    exit 2
  fi
done

jobs="${FUZZ_JOBS:-$(nproc)}"

fuzz_one() {
  local name="$1" work="$build/run/$1"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "fuzz/corpus/$name" ]; then
    cp -r "fuzz/corpus/$name/." "$work/corpus/"
  fi
  local max_len options=()
  max_len="$("$build/fuzz/${name}_replay" --info | sed -n 's/^max_len: //p')"
  [ -f "$build/fuzz/$name.dict" ] && options+=("-dict=$build/fuzz/$name.dict")
  "$build/fuzz/${name}_fuzz" "$work/corpus" "${options[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1 || true
}

started=$(date +%s)
echo "fuzzing ${targets[*]} for $seconds s each, $jobs at once"
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  fuzz_one "$name" &
done
wait

found=0
printf '%-10s %12s %8s %7s %7s %9s\n' target executions exec/s edges corpus findings
for name in "${targets[@]}"; do
  work="$build/run/$name"
  # A run stopped by a finding may lack some of these lines.
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)"
  edges="$( (grep -o 'cov: [0-9]*' "$work/log" || true) | tail -1 | cut -d' ' -f2)"
  corpus="$(find "$work/corpus" -type f | wc -l)"
  findings=0
  for artifact in "$work"/artifacts/*; do
    [ -f "$artifact" ] || continue
    kind="$(basename "$artifact")"
    kind="${kind%%-*}"
    case "$kind" in crash|leak|timeout|oom) ;; *) continue ;; esac
    findings=$((findings + 1))
    minimised="$work/minimised-$(basename "$artifact")"
    "$build/fuzz/${name}_fuzz" -minimize_crash=1 -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
      -exact_artifact_path="$minimised" "$artifact" >"$work/minimise.log" 2>&1 || true
    [ -s "$minimised" ] || minimised="$artifact"
    sha="$(sha1sum "$minimised" | cut -c1-12)"
    mkdir -p "fuzz/regress/$name"
    cp "$minimised" "fuzz/regress/$name/$kind-$sha"
    echo "  $name: $kind kept as fuzz/regress/$name/$kind-$sha (log: $work/log)"
  done
  found=$((found + findings))
  printf '%-10s %12s %8s %7s %7s %9s\n' "$name" "${runs:-?}" "${rate:-?}" "${edges:-?}" "$corpus" "$findings"
done
echo "wall time $(( $(date +%s) - started )) s"
[ "$found" -eq 0 ]
