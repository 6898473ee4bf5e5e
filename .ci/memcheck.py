#!/usr/bin/env python3
"""Runs every test program of a build once under valgrind memcheck, several at
a time, and fails on any memory error or leak (see check-memcheck).

   usage: memcheck.py <build dir> <jobs>
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

build, jobs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
leaks = "definite,indirect,possible"
valgrind = ["valgrind", "--error-exitcode=1", "--leak-check=full", "--show-leak-kinds=" + leaks,
            "--errors-for-leak-kinds=" + leaks, "--soname-synonyms=somalloc=nouserintercepts",
            "--keep-debuginfo=yes", "--num-callers=40"]

listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
runs = {}  # command -> (working directory, environment)
for test in json.loads(listing)["tests"]:
    command = tuple(arg for arg in test["command"] if not arg.startswith("--gtest_filter="))
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    environment = dict(item.split("=", 1) for item in properties.get("ENVIRONMENT", []))
    runs.setdefault(command, (properties.get("WORKING_DIRECTORY", build), environment))
if not runs:
    sys.exit(f"check-memcheck: no tests in {build}")

logs = os.path.join(build, "memcheck-logs")
os.makedirs(logs, exist_ok=True)

def run(numbered):
    number, command = numbered
    directory, environment = runs[command]
    log = os.path.join(logs, f"{number:02}-{os.path.basename(command[0])}.log")
    started = time.monotonic()
    watched = os.path.realpath(command[0]).startswith(build + os.sep)
    with open(log, "w") as out:
        code = subprocess.run((valgrind if watched else []) + list(command), cwd=directory,
                              stdout=out, stderr=subprocess.STDOUT,
                              env={**os.environ, **environment}).returncode
    return command, watched, code, time.monotonic() - started, log

started = time.monotonic()
failed = []
plain = 0
with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
    for command, watched, code, seconds, log in pool.map(run, enumerate(sorted(runs))):
        verdict = "ok" if code == 0 else "FAILED"
        if watched:
            errors = re.findall(r"ERROR SUMMARY: (\d+) errors", open(log, errors="replace").read())
            what = f"{os.path.relpath(command[0], build)}  ({errors[-1] if errors else '?'} errors)"
        else:
            what = f"{' '.join(command)}  (not under valgrind)"
            plain += 1
        print(f"{verdict:6} {seconds:7.1f} s  {what}", flush=True)
        if code != 0:
            failed.append((command, log))
elapsed = time.monotonic() - started

for command, log in failed:
    print(f"\n==== {' '.join(command)}  ({log})", file=sys.stderr)
    print(open(log, errors="replace").read(), file=sys.stderr)
if failed:
    sys.exit(f"check-memcheck: {len(failed)} of {len(runs)} runs failed")
print(f"check-memcheck: {len(runs) - plain} programs under valgrind, no memory errors, no leaks;"
      f" {plain} other tests passed ({elapsed:.0f} s with {jobs} at a time)")
