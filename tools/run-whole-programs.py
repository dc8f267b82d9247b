#!/usr/bin/env python3
"""Runs every test program of a build once whole, all its cases in one process.

ctest runs each case in a process of its own, which hides state that one case
leaves for the next (process-wide registries, the shared GL context). This
runs each program as ctest would (its environment and folder, taken from
`ctest --show-only=json-v1`) but without a filter. Programs with cases that
must run alone (RUN_SERIAL) run after the others, one at a time.

Usage: run-whole-programs.py BUILD_DIR [-j JOBS] [--timeout SECONDS]
"""
import argparse
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def programs(build_dir):
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(listing)["tests"]:
        command = test.get("command") or []
        # Only GoogleTest programs: ctest runs each of their cases apart.
        if not any(argument.startswith("--gtest_filter=") for argument in command):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        program = found.setdefault(command[0], {"env": {}, "cwd": None, "serial": False})
        for pair in properties.get("ENVIRONMENT", []):
            name, _, value = pair.partition("=")
            program["env"][name] = value
        program["cwd"] = properties.get("WORKING_DIRECTORY", program["cwd"])
        program["serial"] |= bool(properties.get("RUN_SERIAL", False))
    return found


def run(path, program, timeout):
    start = time.monotonic()
    try:
        done = subprocess.run([path, "--gtest_brief=1"], cwd=program["cwd"], env={**os.environ, **program["env"]},
                              capture_output=True, text=True, errors="replace", timeout=timeout)
        ok, output = done.returncode == 0, done.stdout + done.stderr
    except subprocess.TimeoutExpired as e:
        ok, output = False, f"timed out after {timeout} s\n{e.stdout or ''}{e.stderr or ''}"
    return path, ok, output, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--timeout", type=int, default=1800)
    args = parser.parse_args()

    start = time.monotonic()
    found = programs(args.build_dir)
    results = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results += pool.map(lambda p: run(p, found[p], args.timeout), sorted(p for p in found if not found[p]["serial"]))
    results += [run(p, found[p], args.timeout) for p in sorted(p for p in found if found[p]["serial"])]

    failed = [r for r in results if not r[1]]
    for path, ok, output, seconds in results:
        print(f"{'ok  ' if ok else 'FAIL'} {seconds:7.1f} s  {os.path.relpath(path, args.build_dir)}")
    for path, _, output, _ in failed:
        print(f"\n==== {path} run whole ====\n{output}")
    print(f"{len(results) - len(failed)} of {len(results)} test programs pass run whole "
          f"({time.monotonic() - start:.0f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
