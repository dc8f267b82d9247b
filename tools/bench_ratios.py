#!/usr/bin/env python3
"""Runs the comparisons of a ratio table and prints one RATIO line for each.

A table line is: <comparison> <program> <our benchmark> <peer benchmark>,
each benchmark name as Google Benchmark reports it; '#' starts a comment.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile


def read_table(path):
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if len(line) != 4:
                sys.exit(f"{path}: a line needs comparison, program, ours and peer: {' '.join(line)}")
            rows.append(line)
    return rows


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def run(program, names, repetitions):
    """Per benchmark name: the real times (ns) of its repetitions, in order."""
    pattern = "^(" + "|".join(re.escape(n) for n in sorted(names)) + ")$"
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([program, f"--benchmark_filter={pattern}",
                        f"--benchmark_repetitions={repetitions}",
                        "--benchmark_enable_random_interleaving=true",
                        f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name, encoding="utf-8"))
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    times = {}
    for entry in report["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        times.setdefault(entry["run_name"], []).append(entry["real_time"] * scale[entry["time_unit"]])
    return times


def duration(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--table", required=True)
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("filter", nargs="?", default="")
    args = parser.parse_args()
    rows = [r for r in read_table(args.table) if re.search(args.filter, r[0])]
    programs = {}
    for row in rows:
        programs.setdefault(row[1], set()).update(row[2:])
    print(f"load before: {load()}", flush=True)
    times = {}
    for program, names in programs.items():
        times[program] = run(os.path.join(args.build, program), names, args.repetitions)
    for name, program, ours, peer in rows:
        o, p = times[program].get(ours), times[program].get(peer)
        if not o or not p:
            print(f"RATIO {name} missing ({ours if not o else peer} did not run)")
            continue
        pairs = [a / b for a, b in zip(o, p)]
        ratio = statistics.median(o) / statistics.median(p)
        print(f"RATIO {name} {ratio:.2f} ({min(pairs):.2f}–{max(pairs):.2f})"
              f"  ours {duration(statistics.median(o))}, peer {duration(statistics.median(p))}")
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()
