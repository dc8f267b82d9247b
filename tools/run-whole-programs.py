#!/usr/bin/env python3
"""Runs every test program of a build once whole, all its cases in one process.

ctest runs each case in a process of its own, which hides state that one case
leaves for the next (process-wide registries, the shared GL context). This
runs each program as ctest would (its environment and folder, taken from
`ctest --show-only=json-v1`, under the environment of the test preset whose
configure preset builds into BUILD_DIR, such as the sanitizer options of
CMakePresets.json) but without a filter. Programs with cases that must run
alone (RUN_SERIAL) run after the others, one at a time.

Usage: run-whole-programs.py BUILD_DIR [-j JOBS] [--timeout SECONDS]
"""
import argparse
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def preset_environment(build_dir):
    """The environment of the test preset that tests BUILD_DIR, as ctest --preset sets it; empty for none."""
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        with open(os.path.join(source_dir, "CMakePresets.json")) as f:
            presets = json.load(f)
    except FileNotFoundError:
        return {}

    def resolved(kind, name, field):
        """A preset's field, following "inherits" as CMake does (the first parent that sets it wins)."""
        preset = next((p for p in presets.get(kind, []) if p["name"] == name), None)
        if preset is None:
            return None
        if field in preset:
            return preset[field]
        parents = preset.get("inherits", [])
        for parent in [parents] if isinstance(parents, str) else parents:
            value = resolved(kind, parent, field)
            if value is not None:
                return value
        return None

    def expand(text, preset_name):
        return text.replace("${sourceDir}", source_dir).replace("${presetName}", preset_name)

    wanted = os.path.realpath(build_dir)
    for test in presets.get("testPresets", []):
        configure = resolved("testPresets", test["name"], "configurePreset")
        binary_dir = configure and resolved("configurePresets", configure, "binaryDir")
        if binary_dir and os.path.realpath(expand(binary_dir, configure)) == wanted:
            environment = {}
            for kind, name in (("configurePresets", configure), ("testPresets", test["name"])):
                environment.update(resolved(kind, name, "environment") or {})
            return {key: expand(value, test["name"]) for key, value in environment.items()}
    return {}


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


def run(path, program, timeout, preset_env):
    start = time.monotonic()
    try:
        # As under ctest: the preset's variables over the caller's, each test's own over both.
        env = {**os.environ, **preset_env, **program["env"]}
        done = subprocess.run([path, "--gtest_brief=1"], cwd=program["cwd"], env=env,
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
    preset_env = preset_environment(args.build_dir)
    for name in sorted(preset_env):
        print(f"{name}={preset_env[name]}")
    results = []
    with ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results += pool.map(lambda p: run(p, found[p], args.timeout, preset_env),
                            sorted(p for p in found if not found[p]["serial"]))
    results += [run(p, found[p], args.timeout, preset_env) for p in sorted(p for p in found if found[p]["serial"])]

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
